// Test support: the reset of every module's state around each test.
#include "tests/support/state_reset.h"

#include <gtest/gtest.h>

#include "datalib/bigmem.h"
#include "datalib/bslio.h"
#include "datalib/cmpr.h"
#include "datalib/fault.h"
#include "datalib/ipol.h"
#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio.h"
#include "datalib/raster.h"
#include "datalib/strlib.h"
#include "datalib/sx.h"
#ifdef TARVEX_TEST_FRAMEWORK
#include "framework/OrvaError.h"
#include "framework/OrvaGeometry.h"
#include "framework/OrvaHint.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaLive.h"
#include "framework/OrvaProgress.h"
#include "framework/OrvaSignal.h"
#endif
#ifdef TARVEX_TEST_PROGRAM
#include "src/projection.h"
#endif

void support_reset_state() {
  olmio_reset();  // files, history blocks, header lists, settings, key order table
  bslio_reset();
  cmpr_reset();
  numio_reset();  // registered programs, constant table, debug level
  ipol_reset();
  raster_reset();
  strlib_reset();
  sx_reset();
  fault_disarm();
  bigmem_cap(0);
#ifdef TARVEX_TEST_FRAMEWORK
  ResetOrvaError();
  orva_image_reset();
  OrvaHintReset();
  OrvaProgressReset();
  orva_geometry_reset();
  orva_signal_reset();
  orva_live_reset();  // following off, signals to their defaults
#endif
#ifdef TARVEX_TEST_PROGRAM
  projection_map_reset();   // the coordinate map kept between images
  tarvex_settings_reset();  // the environment settings of a run
#endif
}

namespace {

// Resets before a test's fixture is made and after it is destroyed, so that
// fixture members released in a destructor still find their modules' state.
class SupportStateReset : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { support_reset_state(); }
  void OnTestEnd(const testing::TestInfo&) override { support_reset_state(); }
};

// Registered once per binary, before main runs (the listener list owns it).
const bool support_state_reset_registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SupportStateReset);
  return true;
}();

}  // namespace
