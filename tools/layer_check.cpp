// The layer check's program: linking a folder's library whole against the
// folders below it alone fails when the folder calls upward.
int main() {
  return 0;
}
