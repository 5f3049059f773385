// Preloaded (LD_PRELOAD) into the built program by the start-up tests: a main loop asked to end goes
// on running, as when the main thread is held in a call that does not return and never comes round
// to the request. The program must end all the same. Nothing else is changed.
#include <glib.h>

void g_main_loop_quit(GMainLoop* loop) { (void)loop; }
