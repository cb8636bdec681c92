// The caller's terminal of `torvanix SERVE --web`: an 80 x 25 xterm.js
// screen in the PC's 16 colours, its line a WebSocket at /call that carries
// the door's bytes one way and the caller's keys the other. It draws blink
// (which xterm.js keeps but never draws), scales the whole block to the
// window, and answers window.torvanixScreen() with what it shows.
(function () {
  'use strict';

  const Columns = 80;
  const Rows = 25;

  // The PC text screen's colours, by the PC's numbers.
  const PcColours = [
    '#000000', '#0000AA', '#00AA00', '#00AAAA', '#AA0000', '#AA00AA', '#AA5500', '#AAAAAA',
    '#555555', '#5555FF', '#55FF55', '#55FFFF', '#FF5555', '#FF55FF', '#FFFF55', '#FFFFFF',
  ];
  // xterm's ANSI colour numbers (1 red, 4 blue, ...) as PC numbers (1 blue,
  // 4 red, ...): the same colour, another number.
  const AnsiToPc = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15];
  const ThemeNames = [
    'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
    'brightBlack', 'brightRed', 'brightGreen', 'brightYellow',
    'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
  ];
  const DefaultForeground = 7;
  const DefaultBackground = 0;

  // The PC's text blink: the video card flips blinking text every 16
  // frames of its 70 Hz text mode, so text is shown about 0.23 s and hidden
  // about 0.23 s. The door's blinking winners flash at that rate on the
  // console, and so they do here.
  const BlinkHalfMs = 229;

  const Said = {
    ended: 'The call has ended.',
    failed: 'The connection to the door failed.',
  };

  const page = {
    term: null,
    socket: null,
    state: 'connecting',
    opened: false,
    errored: false,
    ended: false,
    cursorVisible: true,
    blinkRuns: [],      // for each row, its runs of blinking cells
    blinkKey: '',       // the runs the layer was last drawn for
    blinkLayer: null,
    blinkTimer: null,
    blinkOff: false,
  };

  function Theme() {
    const theme = {
      foreground: PcColours[DefaultForeground],
      background: PcColours[DefaultBackground],
      cursor: PcColours[DefaultForeground],
      cursorAccent: PcColours[DefaultBackground],
    };
    ThemeNames.forEach(function (name, ansi) {
      theme[name] = PcColours[AnsiToPc[ansi]];
    });
    return theme;
  }

  function MakeTerminal() {
    return new Terminal({
      cols: Columns,
      rows: Rows,
      scrollback: 0,
      theme: Theme(),
      fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Consolas, Menlo, monospace',
      // DejaVu Sans Mono's advance is 1233/2048 of its size: at 16.61 px a
      // cell is 10 px wide, and this line height makes it 20 px high. Whole
      // cells of twice their width keep the scaled screen seamless (Fit).
      fontSize: 16.61,
      lineHeight: 1.06,
      // The PC has no heavier face: bold is the bright colour alone.
      fontWeight: 'normal',
      fontWeightBold: 'normal',
      drawBoldTextInBrightColors: true,
      minimumContrastRatio: 1,
      cursorStyle: 'underline',
      cursorInactiveStyle: 'underline',
      cursorBlink: true,
    });
  }

  // ---- What a cell shows, in PC colour numbers ----

  // The PC number of each colour as the terminal draws it, read back from
  // its own theme and options, so that the hook tells what is on the screen
  // rather than what was meant.
  function Drawn() {
    const theme = page.term.options.theme;
    const pc = function (hex) { return NearestPc(parseInt(hex.slice(1), 16)); };
    return {
      palette: ThemeNames.map(function (name) { return pc(theme[name]); }),
      foreground: pc(theme.foreground),
      background: pc(theme.background),
      boldBright: page.term.options.drawBoldTextInBrightColors,
    };
  }

  function PcForeground(cell, drawn) {
    if (cell.isFgDefault()) return drawn.foreground;
    if (cell.isFgRGB()) return NearestPc(cell.getFgColor());
    const index = cell.getFgColor();
    if (index > 15) return NearestPc(Palette256Rgb(index));
    const bright = drawn.boldBright && cell.isBold() && index < 8;
    return drawn.palette[bright ? index + 8 : index];
  }

  function PcBackground(cell, drawn) {
    if (cell.isBgDefault()) return drawn.background;
    if (cell.isBgRGB()) return NearestPc(cell.getBgColor());
    const index = cell.getBgColor();
    return index > 15 ? NearestPc(Palette256Rgb(index)) : drawn.palette[index];
  }

  // The door sends only the 16 colours; any other is told as the PC colour
  // nearest to it, so the hook never answers outside 0-15.
  function Palette256Rgb(index) {
    if (index >= 232) {
      const grey = 8 + (index - 232) * 10;
      return grey << 16 | grey << 8 | grey;
    }
    const level = function (n) { return n === 0 ? 0 : 55 + n * 40; };
    const cube = index - 16;
    return level(Math.floor(cube / 36)) << 16 | level(Math.floor(cube / 6) % 6) << 8 |
           level(cube % 6);
  }

  function NearestPc(rgb) {
    let best = 0;
    let bestDistance = Infinity;
    PcColours.forEach(function (hex, pc) {
      const value = parseInt(hex.slice(1), 16);
      const distance = [16, 8, 0].reduce(function (sum, shift) {
        const d = (value >> shift & 255) - (rgb >> shift & 255);
        return sum + d * d;
      }, 0);
      if (distance < bestDistance) {
        best = pc;
        bestDistance = distance;
      }
    });
    return best;
  }

  function DrawnCell(cell, drawn) {
    let fg = PcForeground(cell, drawn);
    let bg = PcBackground(cell, drawn);
    if (cell.isInverse()) [fg, bg] = [bg, fg];
    return {
      ch: cell.getChars() || ' ',
      fg: fg,
      bg: bg,
      bold: Boolean(cell.isBold()),
      blink: Boolean(cell.isBlink()),
    };
  }

  function ScreenRow(buffer, y, drawn) {
    const line = buffer.getLine(buffer.viewportY + y);
    const cells = [];
    for (let x = 0; x < Columns; ++x) {
      const cell = line && line.getCell(x);
      cells.push(cell ? DrawnCell(cell, drawn) : {ch: ' ', fg: drawn.foreground,
                                                  bg: drawn.background, bold: false, blink: false});
    }
    return cells;
  }

  // The test hook: every cell as drawn, the cursor and the line's state.
  function Screen() {
    const buffer = page.term.buffer.active;
    const drawn = Drawn();
    const rows = [];
    for (let y = 0; y < Rows; ++y) rows.push(ScreenRow(buffer, y, drawn));
    return {
      rows: rows,
      cursor: {x: buffer.cursorX, y: buffer.cursorY, visible: page.cursorVisible},
      state: page.state,
    };
  }

  // ---- Blink ----

  // The runs of blinking cells of one row, each with the background that
  // covers it in the off half.
  function BlinkRunsOf(buffer, y, drawn) {
    const line = buffer.getLine(buffer.viewportY + y);
    const runs = [];
    if (!line) return runs;
    let cell;
    for (let x = 0; x < Columns; ++x) {
      cell = line.getCell(x, cell);
      if (!cell || !cell.isBlink()) continue;
      const bg = DrawnCell(cell, drawn).bg;
      const last = runs[runs.length - 1];
      if (last && last.end === x && last.bg === bg) last.end = x + 1;
      else runs.push({start: x, end: x + 1, bg: bg});
    }
    return runs;
  }

  function BlinkCover(y, run) {
    const cover = document.createElement('div');
    cover.style.left = (run.start * 100 / Columns) + '%';
    cover.style.width = ((run.end - run.start) * 100 / Columns) + '%';
    cover.style.top = (y * 100 / Rows) + '%';
    cover.style.height = (100 / Rows) + '%';
    cover.style.backgroundColor = PcColours[run.bg];
    return cover;
  }

  function DrawBlinkLayer() {
    const covers = [];
    page.blinkRuns.forEach(function (runs, y) {
      runs.forEach(function (run) { covers.push(BlinkCover(y, run)); });
    });
    page.blinkLayer.replaceChildren.apply(page.blinkLayer, covers);
    return covers.length > 0;
  }

  function FlipBlink() {
    page.blinkOff = !page.blinkOff;
    page.blinkLayer.classList.toggle('torvanix-blink-off', page.blinkOff);
  }

  // Runs the blink's clock while some cell blinks, and none when none does.
  function KeepBlinkClock(blinking) {
    if (blinking && page.blinkTimer === null) {
      page.blinkTimer = setInterval(FlipBlink, BlinkHalfMs);
    } else if (!blinking && page.blinkTimer !== null) {
      clearInterval(page.blinkTimer);
      page.blinkTimer = null;
      page.blinkOff = false;
      page.blinkLayer.classList.remove('torvanix-blink-off');
    }
  }

  // After a render of rows start to end: those rows scanned again, and the
  // layer drawn anew only when a run changed.
  function RescanBlink(range) {
    const buffer = page.term.buffer.active;
    const drawn = Drawn();
    for (let y = range.start; y <= range.end; ++y) page.blinkRuns[y] = BlinkRunsOf(buffer, y, drawn);
    const key = JSON.stringify(page.blinkRuns);
    if (key === page.blinkKey) return;
    page.blinkKey = key;
    KeepBlinkClock(DrawBlinkLayer());
  }

  function AddBlinkLayer() {
    page.blinkLayer = document.createElement('div');
    page.blinkLayer.className = 'torvanix-blink';
    page.term.element.querySelector('.xterm-screen').appendChild(page.blinkLayer);
    for (let y = 0; y < Rows; ++y) page.blinkRuns.push([]);
    page.term.onRender(RescanBlink);
  }

  // ---- The cursor the door shows and hides ----

  function SetsCursor(params) {
    return params.some(function (p) { return p === 25; });
  }

  function WatchCursor() {
    page.term.parser.registerCsiHandler({prefix: '?', final: 'h'}, function (params) {
      if (SetsCursor(params)) page.cursorVisible = true;
      return false;
    });
    page.term.parser.registerCsiHandler({prefix: '?', final: 'l'}, function (params) {
      if (SetsCursor(params)) page.cursorVisible = false;
      return false;
    });
  }

  // ---- xterm.js's styles under the page's policy ----

  // xterm.js writes its colours and cell sizes into <style> elements, which
  // a default-src 'self' policy refuses to apply; the same rules go in again
  // as constructed style sheets, which the policy allows.
  const mirroredSheets = new Map();  // a style element -> its sheet and text

  function MirrorStyles() {
    const live = new Set(page.term.element.querySelectorAll('style'));
    live.forEach(function (element) {
      let mirror = mirroredSheets.get(element);
      if (!mirror) mirroredSheets.set(element, mirror = {sheet: new CSSStyleSheet(), text: null});
      if (mirror.text !== element.textContent) {
        mirror.text = element.textContent;
        mirror.sheet.replaceSync(mirror.text);
      }
    });
    mirroredSheets.forEach(function (mirror, element) {
      if (!live.has(element)) mirroredSheets.delete(element);
    });
    document.adoptedStyleSheets = Array.from(mirroredSheets.values(), function (m) {
      return m.sheet;
    });
  }

  function TouchesStyle(record) {
    const isStyle = function (node) { return node.nodeName === 'STYLE'; };
    return isStyle(record.target) || Array.prototype.some.call(record.addedNodes, isStyle) ||
           Array.prototype.some.call(record.removedNodes, isStyle);
  }

  function KeepStylesMirrored() {
    new MutationObserver(function (records) {
      if (records.some(TouchesStyle)) MirrorStyles();
    }).observe(page.term.element, {childList: true, subtree: true});
    MirrorStyles();
  }

  // ---- Scaling: the block stays 80 x 25 and is scaled to the window ----

  // The scale gives every cell a whole number of device pixels, so that two
  // neighbouring backgrounds meet without a hairline seam between them. A
  // cell is twice as high as wide (see MakeTerminal): a whole number of
  // device pixels across is a whole number down.
  function FitScale(cellWidth, cellHeight) {
    const ratio = window.devicePixelRatio || 1;
    const across = window.innerWidth * ratio / Columns;
    const down = window.innerHeight * ratio * cellWidth / (Rows * cellHeight);
    return Math.max(1, Math.floor(Math.min(across, down))) / (cellWidth * ratio);
  }

  // Whole device pixels from the window's edge, the block centred.
  function FitOffset(room, used) {
    const ratio = window.devicePixelRatio || 1;
    return Math.max(0, Math.floor((room - used) / 2 * ratio) / ratio);
  }

  function Fit() {
    const block = document.getElementById('door');
    const width = block.offsetWidth;
    const height = block.offsetHeight;
    if (width === 0 || height === 0) return;
    const scale = FitScale(width / Columns, height / Rows);
    const left = FitOffset(window.innerWidth, width * scale);
    const top = FitOffset(window.innerHeight, height * scale);
    block.style.transform = 'translate(' + left + 'px, ' + top + 'px) scale(' + scale + ')';
  }

  // ---- The line ----

  function Send(bytes) {
    if (page.socket && page.socket.readyState === WebSocket.OPEN) page.socket.send(bytes);
  }

  function SendKeys() {
    const encoder = new TextEncoder();
    page.term.onData(function (text) { Send(encoder.encode(text)); });
    page.term.onBinary(function (text) {
      Send(Uint8Array.from(text, function (c) { return c.charCodeAt(0) & 255; }));
    });
  }

  // The line's end told on a line of its own, in the default colours, with
  // the cursor hidden: nothing typed goes anywhere now. The state changes
  // once the words are on the screen.
  function TellEnd(state) {
    if (page.ended) return;
    page.ended = true;
    const words = Said[state === 'closed' ? 'ended' : 'failed'];
    // Once what the door sent before is drawn, the cursor stands where it
    // left it.
    page.term.write('\x1b[0m', function () {
      const newLine = page.term.buffer.active.cursorX > 0 ? '\r\n' : '';
      page.term.write(newLine + '\x1b[2K' + words + '\x1b[?25l', function () {
        page.state = state;
      });
    });
  }

  // The call's WebSocket beside the page, so that a proxy that serves the
  // page under a path of its own passes the call on too.
  function CallAddress() {
    const address = new URL('call', location.href);
    address.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
    address.search = '';
    address.hash = '';
    return address.href;
  }

  function Connect() {
    const socket = new WebSocket(CallAddress(), 'torvanix');
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () {
      page.opened = true;
      page.state = 'open';
    };
    socket.onmessage = function (event) {
      if (event.data instanceof ArrayBuffer) page.term.write(new Uint8Array(event.data));
    };
    socket.onerror = function () { page.errored = true; };
    socket.onclose = function () {
      TellEnd(page.opened && !page.errored ? 'closed' : 'failed');
    };
    page.socket = socket;
  }

  function Start() {
    page.term = MakeTerminal();
    page.term.open(document.getElementById('door'));
    KeepStylesMirrored();
    WatchCursor();
    AddBlinkLayer();
    SendKeys();
    Fit();
    window.addEventListener('resize', Fit);
    new ResizeObserver(Fit).observe(document.getElementById('door'));
    const focus = function () { page.term.focus(); };
    document.addEventListener('click', focus);
    document.addEventListener('touchend', focus);
    focus();
    window.torvanixScreen = Screen;
    Connect();
  }

  Start();
})();
