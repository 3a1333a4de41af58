// Runs of the built olmdump program on files made by the test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#if TARVEX_HDF5
#include "tests/support/hdf5_files.h"
#endif
#include "tests/support/olm_files.h"

namespace {

// Runs the built olmdump through the shell and compares its exit code, standard output and
// standard error with exact texts or bytes. The runner redirects both streams into the test's
// temporary directory and reads them back into a result, so a later run can overwrite the same two
// files without changing an earlier result. Four tests share one small two-chain file; the tests
// of the other input formats write their own input first. Expected values follow from the
// fixture's numbers, so changing the fixture means changing the expectations too.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs olmdump with arguments (each quoted for the shell).
ToolRun olmdump(const OlmTempDir& dir, const std::vector<std::string>& args) {
  const char* bin = std::getenv("TARVEX_BINARY_DIR");
  std::string command = std::string(bin ? bin : ".") + "/olmdump";
  // Single quotes keep spaces and shell characters in a path literal; an argument must not contain
  // a single quote itself.
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + dir.file("stdout") + "' 2>'" + dir.file("stderr") + "'";
  ToolRun run;
  const int raw = std::system(command.c_str());
  // system() returns a wait status, not the exit code, so it has to be unpacked. An abnormal end
  // gives -1, a value that no test expects.
  run.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = olm_read_bytes(dir.file("stdout"));
  run.err = olm_read_bytes(dir.file("stderr"));
  return run;
}

using OlmDumpTool = OlmFileTest;

// Block 1 of chain 1 with a 3 x 2 array of shorts and a title, block 2 with
// keys only, block 1 of chain -1 with a variance array.
std::string make_file(const OlmTempDir& dir) {
  const std::string name = dir.file("in.olm");
  int errval = 0, status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", "first image", &errval, &status);
  // The first element is the number of dimensions, the sizes follow: 3 * 2 = 6 values, the length
  // of both arrays.
  const int32_t dim[] = {2, 3, 2};
  const int16_t data[] = {1, -2, 3, 400, 5, 6};
  olm_write_data(stream, 1, 1, dim, data, OLM_MT_SHORT, &errval, &status);
  olm_write_header_string(stream, 2, 1, "Title", "second", &errval, &status);
  olm_write_header_string(stream, 2, 1, "Zeta", "z", &errval, &status);
  // The first variance differs from the rest and from the first pixel (1), so a read of the wrong
  // chain shows up.
  const float var[] = {0.5f, 1, 1, 1, 1, 1};
  olm_write_data(stream, 1, -1, dim, var, OLM_MT_FLOAT, &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  EXPECT_EQ(status, status_success);
  olmio_reset();
  return name;
}

TEST_F(OlmDumpTool, ListsEveryBlockWithItsKeysInWrittenOrder) {
  const std::string name = make_file(dir);
  const ToolRun run = olmdump(dir, {name});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_EQ(out.rfind("file = " + name + "\n", 0), 0u);
  const size_t error =
      out.find("chain = Image.Error (-1)\n  block = 1\n   OLM_DataBlockID = 1.Image.Error\n");
  const size_t first =
      out.find("chain = Image.Psd (1)\n  block = 1\n   OLM_DataBlockID = 1.Image.Psd\n");
  const size_t second = out.find("chain = Image.Psd (1)\n  block = 2\n");
  ASSERT_NE(error, std::string::npos) << out;
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(error, first);
  EXPECT_LT(first, second);
  // Written order: data description, then title, then the rest.
  const size_t dim1 = out.find("   Dim_1 = 3\n", first);
  const size_t title = out.find("   Title = first image\n", first);
  EXPECT_LT(dim1, title);
  EXPECT_LT(out.find("   Title = second\n", second), out.find("   Zeta = z\n", second));
}

TEST_F(OlmDumpTool, SelectedKeysChainsBlocksAndFormats) {
  const std::string name = make_file(dir);
  ToolRun run = olmdump(dir, {"-k", "Title", "-k", "Dim_2", "-c", "1", name});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "file = " + name +
                "\nchain = Image.Psd (1)\n  block = 1\n   Title = first image\n   Dim_2 = 2\n"
                "chain = Image.Psd (1)\n  block = 2\n   Title = second\n");
  run = olmdump(dir, {"-f", "1", "-k", "Title", "-c", "1", "-b", "2", name});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, name + "\tImage.Psd\t2\tsecond\r\n");
  run = olmdump(dir, {"-f", "101", name});
  EXPECT_EQ(run.out, name + "\tImage.Error\t1\r\n" + name + "\tImage.Psd\t1\t2\r\n");
}

TEST_F(OlmDumpTool, DataAsMachineFloats) {
  const std::string name = make_file(dir);
  ToolRun run = olmdump(dir, {"--data", "1", "1", name});
  ASSERT_EQ(run.code, 0) << run.err;
  const float expected[] = {1, -2, 3, 400, 5, 6};
  // The shorts come out as 6 floats, with no header or line end around them. The size must match
  // before memcmp may read that many bytes.
  ASSERT_EQ(run.out.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(run.out.data(), expected, sizeof expected), 0);
  run = olmdump(dir, {"--data", "-1", "1", name});
  ASSERT_EQ(run.out.size(), 6 * sizeof(float));
  float first = 0;
  std::memcpy(&first, run.out.data(), sizeof first);
  EXPECT_EQ(first, 0.5f);
}

TEST_F(OlmDumpTool, ExitCodes) {
  const std::string name = make_file(dir);
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* err;
  };
  // Code 2 stands for a command line that cannot be used, code 1 for a file or block that cannot
  // be read. Block 2 exists without an array, so its error differs from that of the absent block
  // 9.
  const std::vector<Row> rows = {
      {"help", {"-h"}, 0, ""},
      {"no file", {}, 2, "no file"},
      {"bad option", {"-x", name}, 2, "bad option -x"},
      {"bad format", {"-f", "3", name}, 2, "unknown format"},
      {"bad chain", {"-c", "one", name}, 2, "bad chain number"},
      {"missing file", {dir.file("missing.olm")}, 1, "CouldNotOpenFile"},
      {"missing block data", {"--data", "1", "9", name}, 1, "CouldNotFindHeader"},
      {"missing block", {"-c", "1", "-b", "9", name}, 1, "CouldNotFindHeader"},
      {"block without data", {"--data", "1", "2", name}, 1, "CouldNotGetBinaryArray"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ToolRun run = olmdump(dir, row.args);
    EXPECT_EQ(run.code, row.code);
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
  }
  EXPECT_NE(olmdump(dir, {"-h"}).out.find("usage: olmdump"), std::string::npos);
}

TEST_F(OlmDumpTool, ReadsBslFiles) {
  olm_write_bytes(dir.file("HEAD.000"), "Title\nSub\n2 1 1 0 0 0 0 0 0 0\nDATA.001\n");
  const float frame[] = {2.5f, -1};
  olm_write_bytes(dir.file("DATA.001"),
                  std::string(reinterpret_cast<const char*>(frame), sizeof frame));
  ToolRun run = olmdump(dir, {"--data", "1", "1", dir.file("HEAD.000")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(reinterpret_cast<const char*>(frame), sizeof frame));
  run = olmdump(dir, {"-k", "Title", "-k", "Dim_1", dir.file("HEAD.000")});
  EXPECT_NE(run.out.find("   Title = Title\n   Dim_1 = 2\n"), std::string::npos) << run.out;
}

}  // namespace

#if TARVEX_HDF5
namespace {

// An HDF5/NeXus file is listed like any other: its mapped keys and its frames.
TEST_F(OlmDumpTool, ListsHdf5Files) {
  const std::string name = dir.file("frames.h5");
  const uint32_t frames[] = {1, 2, 3, 4, 5, 6, 7, 0xffffffffu, 9, 10, 11, 12};  // 2 frames of 3 x 2
  {
    H5Id file(h5_create_file(name), H5Fclose);
    h5_nxmx_groups(file);
    ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {2, 2, 3}, H5T_NATIVE_UINT32,
                           H5T_NATIVE_UINT32, frames, H5Filter::Gzip));
    h5_number(file, "/entry/instrument/detector/distance", 120, "mm");
  }
  ToolRun run = olmdump(dir, {"-k", "Dim_1", "-k", "BeamDistance", "-k", "Dummy", name});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("   Dim_1 = 3\n   BeamDistance = 0.12\n   Dummy = 4294967295\n"),
            std::string::npos)
      << run.out;
  run = olmdump(dir, {"--data", "1", "2", name});
  ASSERT_EQ(run.code, 0) << run.err;
  const float second[] = {7, 4294967295.0f, 9, 10, 11, 12};
  EXPECT_EQ(run.out, std::string(reinterpret_cast<const char*>(second), sizeof second));
}

}  // namespace
#endif  // TARVEX_HDF5
