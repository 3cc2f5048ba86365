// The keys the page's store keeps paths under: those of the files already
// in players' browsers ("STAKBLOK.HSC", "replays/NAME.sbr") however the
// game spells the path, and one key for each spelling of one place.
#include "platform/web/store_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WebStoreKey, IsThePathRelativeToTheGamesFolder) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      // The score file and a recording as the game names them, in the
      // game's folder (WorkingDir empty) or by its absolute name.
      {"STAKBLOK.HSC", "STAKBLOK.HSC"},
      {"./STAKBLOK.HSC", "STAKBLOK.HSC"},
      {"/stakblok/STAKBLOK.HSC", "STAKBLOK.HSC"},
      {"replays/20261223-141502-s3-643.sbr", "replays/20261223-141502-s3-643.sbr"},
      {"/stakblok/replays//20261223-141502-s3-643.sbr", "replays/20261223-141502-s3-643.sbr"},
      // A folder with or without its slash.
      {"replays/", "replays"},
      {"/stakblok/replays", "replays"},
      // The game's folder itself.
      {"", ""},
      {".", ""},
      {"./", ""},
      {"/stakblok", ""},
      {"/stakblok/", ""},
      // Dots resolved as the file system would, the root being its own parent.
      {"replays/../STAKBLOK.HSC", "STAKBLOK.HSC"},
      {"../stakblok/STAKBLOK.HSC", "STAKBLOK.HSC"},
      {"..", "/"},
      {"/../../x", "/x"},
      // Outside the game's folder: the absolute path, also for a name that
      // merely begins like the folder's.
      {"/", "/"},
      {"/home/web_user/.local/share/stakblok/STAKBLOK.HSC", "/home/web_user/.local/share/stakblok/STAKBLOK.HSC"},
      {"/stakblokx/STAKBLOK.HSC", "/stakblokx/STAKBLOK.HSC"},
      {"../other/", "/other"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebStoreKey(c.path), c.key) << c.path;
}

}  // namespace
