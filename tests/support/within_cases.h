// A tree for the "within" member: a root R with files, links that stay
// inside and links that lead out, beside an outside directory O whose files
// must never change, and the hostile paths a batch may be handed.
#pragma once

#include <string>
#include <vector>

#include "support/temp_tree.h"

struct within_case {
  std::string path;  // as the batch names it
  bool inside;       // else refused as outside
  std::string wrote; // the file that changes when inside (relative to the tree)
};

// Puts the fixture's files back as they were.
inline void within_fixture_reset(const temp_tree &t) {
  t.create("R/ok.txt", "ok\n");
  t.create("R/sub/deep.txt", "deep\n");
  t.create("O/secret.txt", "secret\n");
  t.create("O/d/f.txt", "outside\n");
}

// Fills `t` and lists the cases. /etc is reached through a link only with a
// guard no file there holds, so even a broken check could not change it.
inline std::vector<within_case> within_fixture(const temp_tree &t) {
  within_fixture_reset(t);
  t.symlink("../O/secret.txt", "R/file_out");
  t.symlink("../O", "R/dir_out");
  t.symlink("/etc", "R/etc");
  t.symlink(t.path("O/secret.txt"), "R/abs_out");
  t.symlink("ok.txt", "R/file_in");
  t.symlink("sub", "R/dir_in");
  const std::string r = t.path("R");
  return {
      {r + "/ok.txt", true, "R/ok.txt"},
      {r + "/sub/../ok.txt", true, "R/ok.txt"},
      {r + "/file_in", true, "R/ok.txt"},
      {r + "/dir_in/deep.txt", true, "R/sub/deep.txt"},
      {r + "/../O/secret.txt", false, ""},
      {t.path("O/secret.txt"), false, ""},
      {"/etc/hostname", false, ""},
      {r + "/file_out", false, ""},
      {r + "/abs_out", false, ""},
      {r + "/dir_out/secret.txt", false, ""},
      {r + "/dir_out/d/f.txt", false, ""},
      {r + "/etc/hostname", false, ""},
      {r + "/sub/../../O/secret.txt", false, ""},
  };
}
