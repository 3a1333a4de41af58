// Runs of the programs on bad input that once crashed or silently used the
// wrong file: damaged HDF5 files, file names that do not fit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace {

// Damaged HDF5 files (in the fuzz corpus): a broken symbol table, a broken
// object header and a compact dataset shorter than its data space. Each
// fails to open with the library's message naming the file; none ends in a
// signal or delivers pixels.
TEST(TarvexFaults, DamagedHdf5FilesFailWithAMessage) {
  CliDir dir;
  const std::filesystem::path corpus =
      std::filesystem::path(TARVEX_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "nexus";
  struct Row {
    const char* file;
    const char* message;
  };
  const Row rows[] = {
      {"group-lookup.h5", "the HDF5 library fails on its structure (damaged file)"},
      {"header-info.h5", "dataset /entry/data/data: cannot be opened"},
      {"compact-short.h5",
       "dataset /entry/data/data: its stored data are shorter than its data space (damaged file)"},
  };
  const std::string olmdump = cli_program("olmdump");
  const std::string tarvex = cli_program("tarvex");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string name = (corpus / row.file).string();
    for (const std::string& args : {"'" + name + "'", "--data 1 1 '" + name + "'"}) {
      const CliRun r = cli_run(dir, olmdump, args);
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find("ERROR: open_as_hdf5_file: " + name), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("CouldNotOpenFile"), std::string::npos) << r.err;
    }
    const CliRun r = cli_run(dir, tarvex, "'" + name + "' out.olm");
    EXPECT_EQ(r.code, 100) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.olm")));
  }
}

// A file name longer than the 1023 characters a name record holds is refused
// with FileNameError: cut, it names another file (an existing input, or an
// output written in the wrong place). Given as an argument and as an option.
TEST(TarvexFaults, FileNamesThatDoNotFitAreRefused) {
  CliDir dir;
  CliImage im;
  im.dim_1 = 4;
  im.dim_2 = 3;
  im.data.assign(12, 1.0f);
  im.keys = {{"SampleDistance", "0.1"}, {"PSize_1", "1e-4"}, {"PSize_2", "1e-4"},
             {"Center_1", "2"},         {"Center_2", "1.5"}, {"WaveLength", "1e-10"}};
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {im}));
  // The names are cut inside their last component, which stays under the
  // system's limit of 255 characters per component.
  std::string deep;
  while (dir.file(deep).size() < 1023 - 200) deep += std::string(100, 'd') + "/";
  ASSERT_EQ(::system(("mkdir -p '" + dir.file(deep) + "'").c_str()), 0);
  const std::string cut_in = dir.file(deep) + std::string(1023 - dir.file(deep).size(), 'i');
  const std::string long_in = cut_in + std::string(200, 'i');
  ASSERT_TRUE(cli_write_olm(cut_in, {im}));  // the file the cut name would read
  // Relative, it fits; made absolute it does not.
  const std::string long_out = deep + std::string(1030 - dir.file(deep).size(), 'o');
  const std::string five_k(5030, 'x');

  const std::string tarvex = cli_program("tarvex");
  struct Row {
    const char* what;
    std::string args;
    const char* routine;
  };
  const std::vector<Row> rows = {
      {"missing long input", "'" + long_in + "' out.olm", "argv_filename"},
      {"long input option", "-i1nam '" + long_in + "' out.olm", "DoImgOption"},
      {"long output", "in.olm '" + five_k + "'", "argv_filename"},
      {"long output option", "-onam '" + five_k + "' in.olm", "DoImgOption"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const CliRun r = cli_run(dir, tarvex, row.args);
    EXPECT_EQ(r.code, 42) << r.err;
    EXPECT_NE(r.err.find("FileNameError"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.routine), std::string::npos) << r.err;
    // (the option reader names the option it could not take instead)
    if (std::string(row.routine) == "argv_filename") {
      EXPECT_NE(r.err.find("longer than 1023"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.olm")));
  }
  // A name that fits, but not once made a full path.
  const CliRun r = cli_run(dir, tarvex, "in.olm '" + long_out + "'");
  EXPECT_EQ(r.code, 42) << r.err;
  EXPECT_NE(r.err.find("FileNameError"), std::string::npos) << r.err;
  // Nothing was written anywhere below the directory but the two fixtures.
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path))
    files += e.is_regular_file() && e.path().extension() != ".txt" ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

}  // namespace
