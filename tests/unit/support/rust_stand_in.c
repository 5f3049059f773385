// A game server program as the Rust server is: a native executable, started through the folder's
// file with the dedicated server's arguments (which it ignores), running until it is ended.
#include <unistd.h>

int main(void) {
  for (;;) pause();
}
