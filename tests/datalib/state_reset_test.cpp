// The shared reset (tests/support/state_reset.cpp): every module that keeps
// state between calls is back at its state at start afterwards.
#include "tests/support/state_reset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "datalib/bslio.h"
#include "datalib/cmpr.h"
#include "datalib/ipol.h"
#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio.h"
#include "datalib/raster.h"
#include "datalib/strlib.h"
#include "datalib/sx.h"
#include "tests/support/olm_files.h"

namespace {

using StateReset = OlmFileTest;

// Standard output of a call.
std::string state_reset_stdout(const std::function<void()>& call) {
  // gtest's capture calls must stay paired around the call: the first diverts standard output, the
  // second ends the diversion and returns the text. Only one capture can be active at a time, so
  // the call may not start another.
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

// A row runs as change, reset, check. For strlib, the change takes "first" from words; after the
// reset a null argument must give null, where a surviving continuation would still find "second".
TEST_F(StateReset, EveryModuleReturnsToItsStateAtStart) {
  // Kept alive across the reset, so that a forgotten continuation or table
  // would still be found afterwards.
  char words[] = "first second";
  // The replacement table starts with "Zeta", so finding "ByteOrder" as first key proves that it
  // is gone.
  const char* const order[] = {"Zeta", nullptr};
  const std::string bsl_header = dir.file("R.000");
  olm_write_bytes(bsl_header, "T\nS\n2 2 1 0 0 0 0 0 0 0\nD.001\n");

  struct Row {
    const char* module;
    std::function<void()> change;  // moves the module away from its state at start
    std::function<void()> check;   // expects the state at start
  };
  const Row rows[] = {
      {"sx", [] { sx_debug_set(SX_LEVEL | SX_VERBOSE); },
       [] {
         EXPECT_EQ(sx_debug(), 0u);
         EXPECT_EQ(sx_level(), 0);
       }},
      {"raster", [] { raster_debug(1); },
       [] { EXPECT_EQ(state_reset_stdout([] { raster_inversion(6); }), ""); }},
      {"cmpr", [] { cmpr_debug(1); },
       [] {
         unsigned char out[64];
         size_t converted = 0;
         int errval = 0;
         EXPECT_EQ(state_reset_stdout([&] {
                     cmpr_deflate(out, sizeof(out), "abc", 3, GzipCompression, &converted, &errval);
                   }),
                   "");
       }},
      {"numio",
       [] {
         numio_debug(1);
         int errval = 0;
         // Stores a program under a name that the check looks up again; after the reset the search
         // must answer -1.
         num_str2prog("state_reset", "_x+1", nullptr, &errval, 1, "x");
       },
       [] {
         EXPECT_EQ(numio_debug_level(), 0);
         NumProg* program = nullptr;
         EXPECT_EQ(numprog_search("state_reset", &program), -1);
       }},
      {"ipol",
       [] {
         Ipolmode(IPOL_ANTIALIASED);
         Ipolweight(IPOL_WEIGHTED);
         Ipolmin(0.125f);
       },
       [] {
         // These calls are made for their return values: the antialiased, weighted and 0.125
         // settings must have given way to the ones expected here.
         EXPECT_EQ(Ipolmode(0), IPOL_NORMAL);
         EXPECT_EQ(Ipolweight(0), IPOL_EQUAL);
         EXPECT_FLOAT_EQ(Ipolmin(-1.0f), 0.5f);
       }},
      {"strlib", [&] { EXPECT_STREQ(strlib_tok(words, " "), "first"); },
       [] { EXPECT_EQ(strlib_tok(nullptr, " "), nullptr); }},
      {"bslio",
       [&] {
         EXPECT_EQ(open_bsl_file(bsl_header.c_str(), "read", OLM_DT_FLOAT_VALUE, olm_byteorder()),
                   0);
       },
       [] {
         const char* first = nullptr;
         const char* second = nullptr;
         // Passes the 0 that open_bsl_file returned. The header file is still on disk, so -1 means
         // that the open stream was forgotten, not that a file is missing.
         EXPECT_EQ(read_bsl_file_headers(0, &first, &second), -1);
       }},
      {"olmio key order", [&] { olm_keyorder_set_table(order); },
       [] { EXPECT_STREQ(olm_keyorder_table()[0], "ByteOrder"); }},
      {"olmio settings", [] { olm_general_block(1); },
       [] { EXPECT_EQ(olm_general_block_setting(), 0); }},
      {"olmio allocation limit", [] { olm_data_allocation_limit(1); },
       [this] {
         const std::string name = dir.file("limit.olm");
         // The number of dimensions comes first, then 2 by 2, which matches the four floats.
         const int32_t dim[] = {2, 2, 2};
         const float data[] = {1, 2, 3, 4};
         int errval = 0, status = 0;
         olm_set_datatype(OLM_DT_DOUBLE_VALUE);  // the conversion needs an array
         int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
         // With the limit of 1 still in force, the array for four converted doubles would be
         // refused and this write would fail.
         olm_write_data(stream, 1, 1, dim, data, OLM_MT_FLOAT, &errval, &status);
         EXPECT_EQ(status, status_success) << olm_report_data_error(errval);
         olm_close_data_file(stream, &errval, &status);
         EXPECT_EQ(status, status_success) << olm_report_data_error(errval);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.module);
    row.change();
    // Resetting inside the loop ties a failure to the module of its own row.
    support_reset_state();
    row.check();
  }
}

}  // namespace
