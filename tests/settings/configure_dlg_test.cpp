/*
 * Checks how the configuration dialog turns typed text into numbers, and what pressing OK leaves
 * in the settings file. The dialog test works on a file in a sandbox directory, so the result can
 * be compared byte for byte.
 */
#include "settings/configure_dlg.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace uvovez::settings {
namespace {

TEST(DialogNumber, LeadingSignedDigitsHeldTo16Bits) {
  struct Row {
    const char* text;
    int value;
  };
  const Row rows[] = {
      {"20", 20}, {"  12abc", 12}, {"+7", 7}, {"-3", -3}, {"", 0}, {"abc", 0},
      {"- 4", 0}, {"99999999999", 32767}, {"-99999", -32768}, {"0012", 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(DialogNumber(row.text), row.value);
  }
}

TEST(ConfigureDlg, OkWritesTheSevenKeysWithTheirLowerBoundsAndNothingElse) {
  testing::Sandbox config;
  testing::ScopedConfigDir dir(config);
  config.WriteFile("DIZOVODA.INI", "; mine\n[SETUP]\nVerbose=1\n");
  TConfigureDlg dialog;
  // The file holds neither TIMEOUT nor VIEWER, so these two fields show the defaults.
  ConfigureValues values = dialog.Fill();
  EXPECT_EQ(values.timeout, "20");
  EXPECT_EQ(values.viewer, "write");
  // "abc" reads as 0 and is raised to 1, 70000 is held to 32767, and -3 is raised to 0.
  values.timeout = "abc";
  values.totalTimeout = "70000";
  values.maxSocks = "0";
  values.delay = "-3";
  values.viewer = "less -R";
  values.autoFinger = true;
  dialog.Ok(values);
  EXPECT_EQ(config.ReadFile("DIZOVODA.INI").value_or(""),
            "; mine\n[SETUP]\nVerbose=1\nTIMEOUT=1\nTOTALTIMEOUT=32767\nDELAY=0\nMAXSOCKS=1\nVIEWER=less -R\n"
            "DAEMON=0\nAuto Finger=1\n");
}

}  // namespace
}  // namespace uvovez::settings
