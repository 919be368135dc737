// The GUI test program. Run plainly it runs the tests; with --child=<role> it
// plays one part of a test that needs a fresh process (a GTK that was never
// initialised, its own environment, or a second run of the web view).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gtk/child_roles.h"

int main(int argc, char** argv) {
  // The file chooser keeps its settings in GSettings; never the user's own.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (argc >= 2 && std::strncmp(argv[1], "--child=", 8) == 0) {
    return gtktest::run_child_role(argv[1] + 8, std::vector<std::string>(argv + 2, argv + argc));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
