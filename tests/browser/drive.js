// Drives a headless Chromium for the browser test: one JSON command a line
// on standard input, one JSON answer a line on standard output, in order.
//   {"cmd":"open","url":U}        loads the page
//   {"cmd":"type","text":T}       types T as keys
//   {"cmd":"press","key":K}       presses one key ("Enter", "ArrowUp", "F1")
//   {"cmd":"screen"}              -> {"ok":true,"screen":window.torvanixScreen()}
//   {"cmd":"shot","path":P}       -> {"ok":true,"distinctColours":N}, a PNG at P
//   {"cmd":"quit"}                closes the browser and ends
// Every answer is {"ok":true,...} or {"ok":false,"error":...}. The page's
// own errors and console lines go to standard error.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const puppeteer = require('puppeteer-core');

const WindowWidth = 1024;
const WindowHeight = 768;

// $CHROMIUM, else `chromium` from PATH.
function FindChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir || '.', 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) {
      // not in this directory
    }
  }
  throw new Error('chromium is not on PATH and CHROMIUM is not set (apt-get install chromium)');
}

function ChromiumArguments(profile) {
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--user-data-dir=' + profile, '--window-size=' + WindowWidth + ',' + WindowHeight,
  ];
  // Chromium refuses to run its sandbox as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

const driver = {browser: null, page: null, decoder: null, profile: null, done: false};

async function Launch() {
  driver.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'torvanix-chromium-'));
  driver.browser = await puppeteer.launch({
    executablePath: FindChromium(),
    headless: true,
    ignoreDefaultArgs: true,
    args: ChromiumArguments(driver.profile).concat(['about:blank']),
    defaultViewport: {width: WindowWidth, height: WindowHeight},
  });
  const pages = await driver.browser.pages();
  driver.page = pages[0] || await driver.browser.newPage();
  driver.page.on('pageerror', (e) => process.stderr.write('page error: ' + e.message + '\n'));
  driver.page.on('console', (m) => process.stderr.write('page: ' + m.text() + '\n'));
  // Screenshots are decoded in a blank page of their own: the door's page
  // may forbid data: images. The door's page stays in front, where the
  // browser draws it.
  driver.decoder = await driver.browser.newPage();
  await driver.page.bringToFront();
}

// The number of distinct colours of a PNG, decoded through an Image and a
// canvas.
function DistinctColours(png) {
  return driver.decoder.evaluate(async (base64) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + base64;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = new Uint32Array(context.getImageData(0, 0, canvas.width, canvas.height).data.buffer);
    return new Set(pixels).size;
  }, png.toString('base64'));
}

async function Quit() {
  if (driver.browser) await driver.browser.close();
  driver.browser = null;
  if (driver.profile) fs.rmSync(driver.profile, {recursive: true, force: true});
  driver.profile = null;
}

const Commands = {
  async open(c) {
    await driver.page.goto(c.url, {waitUntil: 'load'});
    await driver.page.waitForFunction(() => typeof window.torvanixScreen === 'function');
    return {};
  },
  async type(c) {
    await driver.page.keyboard.type(String(c.text));
    return {};
  },
  async press(c) {
    await driver.page.keyboard.press(String(c.key));
    return {};
  },
  async screen() {
    return {screen: await driver.page.evaluate(() => window.torvanixScreen())};
  },
  async shot(c) {
    const png = Buffer.from(await driver.page.screenshot({type: 'png'}));
    fs.writeFileSync(c.path, png);
    return {distinctColours: await DistinctColours(png)};
  },
  async quit() {
    await Quit();
    driver.done = true;
    return {};
  },
};

async function Answer(line) {
  let command;
  try {
    command = JSON.parse(line);
    const run = Commands[command.cmd];
    if (!run) throw new Error('no such command: ' + command.cmd);
    return Object.assign({ok: true}, await run(command));
  } catch (e) {
    return {ok: false, error: String(e && e.message || e)};
  }
}

async function Main() {
  let launched = null;
  try {
    await Launch();
  } catch (e) {
    launched = String(e && e.message || e);
  }
  const lines = readline.createInterface({input: process.stdin, terminal: false});
  for await (const line of lines) {
    if (line.trim() === '') continue;
    const answer = launched ? {ok: false, error: 'chromium did not start: ' + launched}
                            : await Answer(line);
    process.stdout.write(JSON.stringify(answer) + '\n');
    if (driver.done) break;
  }
  await Quit();
  process.exit(0);
}

Main();
