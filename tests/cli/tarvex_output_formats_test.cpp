// Runs of the tarvex program with NeXus/HDF5 and TIFF output: the files read
// back with the HDF5 C API and libtiff hold the OLM output of the same run,
// bit for bit (NaN where dummy), with the NeXus layout and the header keys.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/hdf5_files.h"

namespace {

// Width and height differ, so a file written with its axes swapped fails the dims checks. One
// frame has 40 * 32 = 1280 pixels.
constexpr int32_t OF_W = 40, OF_H = 32;
constexpr double OF_TWO_PI = 6.283185307179586476925286766559;

// Frames of counts with a ring whose height depends on k, a dummy corner.
std::vector<CliImage> of_frames(int n) {
  std::vector<CliImage> images;
  for (int k = 1; k <= n; k++) {
    CliImage im;
    // Image numbers start at 1 while frames in the NeXus file count from 0, so frame f holds image
    // f + 1 in the tests that write the whole series.
    im.number = k;
    im.dim_1 = OF_W;
    im.dim_2 = OF_H;
    for (int32_t r = 0; r < OF_H; r++)
      for (int32_t c = 0; c < OF_W; c++) {
        // Squared distance from pixel (18, 15). The ring takes d2 from 61 to 109: at c = 26, r =
        // 15 it is 64, so frame 2 gets 700 * 2 + 26 = 1426, while the background at c = 0 is 5.
        // Valid counts are therefore at least 5 and cannot be taken for the dummy -1 of the
        // corner.
        const int d2 = (c - 18) * (c - 18) + (r - 15) * (r - 15);
        im.data.push_back(
            r < 3 && c < 4 ? -1.0f : static_cast<float>((d2 > 60 && d2 < 110 ? 700 * k : 5) + c));
        // Six pixels of row 5 have no valid variance although their counts are valid, so the two
        // kinds of dummy lie at different input pixels. Other variances are at least 1 (c = r = 0,
        // k = 1), well away from -1.
        im.var.push_back(r == 5 && c < 6 ? -1.0f : static_cast<float>(c + r + k));
      }
    // Only the dummy is given here; the geometry comes from the options in OF_GEOMETRY. The
    // comparisons below use the same tolerance of 0.1.
    im.keys = {{"Dummy", "-1"}, {"DDummy", "0.1"}};
    images.push_back(im);
  }
  return images;
}

// The beam centre 18.5, 15.5 is the middle of pixel (18, 15), where the ring is centred. Pixel
// sizes differ between the axes, so mixing them up shows in the q values. The string ends with a
// space because further arguments are appended directly.
const std::string OF_GEOMETRY =
    "-i1cen 18.5 15.5 -i1dis 0.1 -i1wvl 1e-10 -i1pix 1e-3 1.2e-3 -i1rot 0.05 -0.08 0.3 ";

// ---------------------------------------------------------------------------
// Reading the NeXus file with the HDF5 C API.

std::string of_attr(hid_t file, const char* path, const char* name) {
  H5Id obj(H5Oopen(file, path, H5P_DEFAULT), H5Oclose);
  // H5Aexists gives 0 for a missing attribute and a negative value on failure. Both become a text
  // that no expected value equals, so the caller's comparison reports it.
  if (obj < 0 || H5Aexists(obj, name) <= 0) return "<none>";
  H5Id attr(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
  H5Id type(H5Aget_type(attr), H5Tclose);
  H5Id space(H5Aget_space(attr), H5Sclose);
  // Size of one element. The attribute is taken as an array of n fixed-length strings lying one
  // after another, element i starting at byte i * size.
  const size_t size = H5Tget_size(type);
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  std::vector<char> buf(size * static_cast<size_t>(n) + 1, '\0');
  H5Id mem(H5Tcopy(H5T_C_S1), H5Tclose);
  // The memory type gets the size of the stored type, otherwise H5Aread would pack the elements at
  // another stride than the loop below uses.
  H5Tset_size(mem, size);
  if (H5Aread(attr, mem, buf.data()) < 0) return "<unreadable>";
  std::string text;
  for (hssize_t i = 0; i < n; i++) {
    if (i) text += ",";
    // strnlen keeps the read inside the element's own bytes. The three elements ".", "q_2" and
    // "q_1" come out as ".,q_2,q_1".
    text += std::string(buf.data() + i * size, strnlen(buf.data() + i * size, size));
  }
  return text;
}

std::vector<hsize_t> of_dims(hid_t file, const char* path) {
  H5Id ds(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
  H5Id space(H5Dget_space(ds), H5Sclose);
  // The rank is negative when the dataset could not be opened; clamped to 0 it gives an empty
  // vector, which differs from the expected dims instead of asking for a huge allocation.
  std::vector<hsize_t> dims(static_cast<size_t>(std::max(0, H5Sget_simple_extent_ndims(space))));
  H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  return dims;
}

// All values of a dataset as memtype T.
template <typename T>
std::vector<T> of_values(hid_t file, const char* path, hid_t memtype) {
  H5Id ds(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
  H5Id space(H5Dget_space(ds), H5Sclose);
  // The lower bound keeps a negative point count, the sign of a failed call, from turning into a
  // huge size.
  std::vector<T> v(static_cast<size_t>(std::max<hssize_t>(1, H5Sget_simple_extent_npoints(space))));
  // HDF5 converts from the stored type to memtype, which must match T in size because v is filled
  // directly. A failed read returns an empty vector, so callers check the size before indexing.
  if (H5Dread(ds, memtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) < 0) v.clear();
  return v;
}

std::string of_text(hid_t file, const char* path) {
  H5Id ds(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
  H5Id type(H5Dget_type(ds), H5Tclose);
  // Room for a single fixed-length string and a terminator, so the dataset must hold one element.
  // The buffer starts zeroed, so a read that fails gives an empty text.
  std::vector<char> buf(H5Tget_size(type) + 1, '\0');
  H5Dread(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data());
  return buf.data();
}

// The bits of a float (NaN compared as NaN).
bool of_same(float a, float b) {
  // NaN payloads may differ between writers, so any two NaNs match. Other values are compared by
  // their bits, which also tells -0.0 from 0.0.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

// Expects frame `frame` of the NeXus file to hold image `number` of the OLM
// file: data (NaN and mask 1 where dummy), errors = sqrt(variance).
void of_expect_frame(hid_t file, size_t frame, const std::string& olm, int32_t number) {
  SCOPED_TRACE("frame " + std::to_string(frame) + ", image " + std::to_string(number));
  // Chain 1 is the image and chain -1 its variances. The ASSERTs that follow leave only this
  // function; the calling test goes on with its next statement.
  const CliRead a = cli_read_olm(olm, number, 1);
  const CliRead v = cli_read_olm(olm, number, -1);
  ASSERT_TRUE(a.found);
  ASSERT_TRUE(v.found);
  const float d = cli_read_float(olm, number, "Dummy");
  const size_t n = a.data.size();
  const std::vector<float> data = of_values<float>(file, "/entry/data/data", H5T_NATIVE_FLOAT);
  const std::vector<uint8_t> mask = of_values<uint8_t>(file, "/entry/data/mask", H5T_NATIVE_UINT8);
  const std::vector<float> errors = of_values<float>(file, "/entry/data/errors", H5T_NATIVE_FLOAT);
  // The datasets are read whole and may hold more frames than this one. Frame 1 of 1280 pixels
  // starts at index 1280 and needs at least 2560 values.
  ASSERT_GE(data.size(), (frame + 1) * n);
  ASSERT_GE(mask.size(), (frame + 1) * n);
  ASSERT_GE(errors.size(), (frame + 1) * n);
  size_t dummies = 0, mismatches = 0;
  for (size_t i = 0; i < n; i++) {
    const bool dummy = std::fabs(a.data[i] - d) <= 0.1f;
    dummies += dummy;
    const float want = dummy ? NAN : a.data[i];
    const float var = v.data[i];
    // The errors dataset holds standard deviations: a variance of 4 must be stored as 2. A
    // variance of -1 is a dummy of its own and becomes NaN even where the data are valid, without
    // setting the mask.
    const float want_error = std::fabs(var + 1.0f) <= 0.1f ? NAN : std::sqrt(var);
    if (!of_same(data[frame * n + i], want) || mask[frame * n + i] != (dummy ? 1 : 0) ||
        !of_same(errors[frame * n + i], want_error))
      mismatches++;
  }
  // Mismatches are counted and reported once, since a wrong frame could otherwise print more than
  // a thousand failures.
  EXPECT_EQ(mismatches, 0u);
  // Some pixels but not all must be dummies, otherwise the comparison would pass without having
  // tested both the NaN branch and the data branch.
  EXPECT_GT(dummies, 0u);
  EXPECT_LT(dummies, n);
}

// The directory is kept with the results because the tests go on reading its files, and run more
// programs in it, after of_run has returned.
struct OfRun {
  CliDir dir;
  CliRun olm, out;
};

// Writes the input frames and runs tarvex into o.olm and into `output`.
void of_run(OfRun& r, int frames, const std::string& output, const std::string& extra = "") {
  ASSERT_TRUE(cli_write_olm(r.dir.file("in.olm"), of_frames(frames)));
  // The reference run and the run below differ in the output name alone, so o.olm says what the
  // other format must hold. A non-empty extra has to end with a space, as in "-blz4 1 ".
  r.olm = cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + extra + "+var in.olm o.olm");
  // A failed ASSERT ends of_run but not the test that called it; the tests then stop at their own
  // check of the opened file or of the page count.
  ASSERT_EQ(r.olm.code, 0) << r.olm.err;
  r.out = cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + extra + "+var in.olm " + output);
  ASSERT_EQ(r.out.code, 0) << r.out.err;
}

TEST(TarvexNexusOutput, LayoutDataErrorsAxesAndKeysOfTheOlmOutput) {
  OfRun r;
  of_run(r, 2, "o.nxs");
  const std::string olm = r.dir.file("o.olm");
  H5Id file(H5Fopen(r.dir.file("o.nxs").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  ASSERT_GE(file, 0);
  struct Attr {
    const char* path;
    const char* name;
    const char* value;
  };
  const Attr attrs[] = {
      {"/entry", "NX_class", "NXentry"},
      {"/entry", "default", "data"},
      {"/entry/data", "NX_class", "NXdata"},
      {"/entry/data", "signal", "data"},
      {"/entry/data", "axes", ".,q_2,q_1"},
      {"/entry/data/q_1", "units", "1/nm"},
      {"/entry/data/q_2", "units", "1/nm"},
      {"/entry/data/q_1", "long_name", "q_1 = 4 pi sin(theta)/lambda = 2 pi s_1 (1/nm)"},
      {"/entry/instrument", "NX_class", "NXinstrument"},
      {"/entry/instrument/detector", "NX_class", "NXdetector"},
      {"/entry/process", "NX_class", "NXprocess"},
      {"/entry/frames", "NX_class", "NXcollection"},
  };
  for (const Attr& a : attrs) {
    SCOPED_TRACE(std::string(a.path) + "@" + a.name);
    EXPECT_EQ(of_attr(file, a.path, a.name), a.value);
  }
  {
    // These attributes are only tested for existence, as of_attr reads strings.
    H5Id data(H5Gopen2(file, "/entry/data", H5P_DEFAULT), H5Gclose);
    EXPECT_GT(H5Aexists(data, "q_1_indices"), 0);
    EXPECT_GT(H5Aexists(data, "q_2_indices"), 0);
  }
  const std::vector<hsize_t> dims = of_dims(file, "/entry/data/data");
  // HDF5 lists the slowest dimension first: frames, rows, columns.
  ASSERT_EQ(dims, (std::vector<hsize_t>{2, OF_H, OF_W}));
  EXPECT_EQ(of_dims(file, "/entry/data/mask"), dims);
  EXPECT_EQ(of_dims(file, "/entry/data/errors"), dims);
  {
    H5Id ds(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT), H5Dclose);
    H5Id type(H5Dget_type(ds), H5Tclose);
    EXPECT_TRUE(H5Tequal(type, H5T_IEEE_F32LE) > 0);
    H5Id dcpl(H5Dget_create_plist(ds), H5Pclose);
    hsize_t chunk[3] = {0, 0, 0};
    // H5Pget_chunk returns the rank of the chunk. With one frame per chunk, a frame can be written
    // or replaced without touching the stored data of its neighbours.
    ASSERT_EQ(H5Pget_chunk(dcpl, 3, chunk), 3);
    EXPECT_EQ(chunk[0], 1u);
    EXPECT_EQ(chunk[1], static_cast<hsize_t>(OF_H));
    EXPECT_EQ(H5Pget_nfilters(dcpl), 0);  // no compression by default
    H5Id space(H5Dget_space(ds), H5Sclose);
    hsize_t maxdims[3] = {0, 0, 0};
    H5Sget_simple_extent_dims(space, nullptr, maxdims);
    // The frame dimension has no upper limit, so later images can extend the dataset. HDF5 allows
    // this only for chunked storage.
    EXPECT_EQ(maxdims[0], H5S_UNLIMITED);
  }
  for (size_t f = 0; f < 2; f++) of_expect_frame(file, f, olm, static_cast<int32_t>(f + 1));
  EXPECT_EQ(of_values<int32_t>(file, "/entry/frames/image_number", H5T_NATIVE_INT32),
            (std::vector<int32_t>{1, 2}));

  // Axes: the pixel centres of the output geometry, q = 2 pi s.
  for (int k = 1; k <= 2; k++) {
    SCOPED_TRACE(k);
    const std::string axis = std::to_string(k);
    const double o = cli_read_float(olm, 1, ("Offset_" + axis).c_str());
    const double c = cli_read_float(olm, 1, ("Center_" + axis).c_str());
    const double p = cli_read_float(olm, 1, ("PSize_" + axis).c_str());
    const double s = cli_read_float(olm, 1, "SampleDistance");
    const double l = cli_read_float(olm, 1, "WaveLength");
    const std::vector<double> q =
        of_values<double>(file, ("/entry/data/q_" + axis).c_str(), H5T_NATIVE_DOUBLE);
    // Axis 1 runs along the columns and axis 2 along the rows.
    ASSERT_EQ(q.size(), static_cast<size_t>(k == 1 ? OF_W : OF_H));
    // The 0.5 moves from the pixel's edge to its centre, and 1e-9 / l turns metres into 1/nm. If
    // the header held offset 0, centre 18.5, pixel 1e-3, distance 0.1 and wavelength 1e-10, column
    // 20 would give 2 pi * 2 * 10 * 0.01 = 1.2566 1/nm.
    for (size_t i = 0; i < q.size(); i++)
      EXPECT_NEAR(q[i], OF_TWO_PI * (static_cast<double>(i) + o - c + 0.5) * (1e-9 / l) * (p / s),
                  1e-5);
  }
  EXPECT_EQ(of_text(file, "/entry/process/program"), "tarvex");
  // rfind with position 0 tests the start of the text only; the arguments after the program name
  // are left open.
  EXPECT_EQ(of_text(file, "/entry/process/command_line").rfind("tarvex ", 0), 0u);

  // tarvex reading its own output: the header keys of the OLM output.
  for (const char* key : {"Center_1", "Center_2", "PSize_1", "PSize_2", "SampleDistance",
                          "WaveLength", "Offset_1", "Offset_2", "ProjectionType", "Dummy", "DDummy",
                          "DetectorRotation_1", "DetectorRotation_3", "Title"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(cli_read_key(r.dir.file("o.nxs"), 2, key), cli_read_key(olm, 2, key));
  }
  // Read back, the dummy pixels (NaN in the file) hold the dummy value.
  const CliRead back = cli_read_olm(r.dir.file("o.nxs"), 2);
  const CliRead want = cli_read_olm(olm, 2);
  ASSERT_EQ(back.data.size(), want.data.size());
  size_t differ = 0;
  for (size_t i = 0; i < want.data.size(); i++) {
    const bool dummy = std::fabs(want.data[i] + 1.0f) <= 0.1f;
    // A dummy has to come back as exactly -1, not merely within the tolerance, and other pixels
    // with unchanged bits.
    differ += dummy ? back.data[i] != -1.0f : !of_same(back.data[i], want.data[i]);
  }
  EXPECT_EQ(differ, 0u);
  const CliRun dump = cli_run(r.dir, cli_program("olmdump"), "-c 1 -b 2 -k ProjectionType o.nxs");
  EXPECT_EQ(dump.code, 0) << dump.err;
  EXPECT_NE(dump.out.find("ProjectionType = Waxs"), std::string::npos) << dump.out;
}

TEST(TarvexNexusOutput, SeriesIntoOneFileAndIntoTenFiles) {
  OfRun r;
  of_run(r, 10, "s.h5");
  H5Id file(H5Fopen(r.dir.file("s.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  ASSERT_GE(file, 0);
  EXPECT_EQ(of_dims(file, "/entry/data/data"), (std::vector<hsize_t>{10, OF_H, OF_W}));
  for (size_t f = 0; f < 10; f++)
    of_expect_frame(file, f, r.dir.file("o.olm"), static_cast<int32_t>(f + 1));

  // Two percent signs stand for a number of two digits, so the ten images go to f01.hdf5 to
  // f10.hdf5.
  const CliRun ten = cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + "+var in.olm f%%.hdf5");
  ASSERT_EQ(ten.code, 0) << ten.err;
  for (int k = 1; k <= 10; k++) {
    char name[32];
    std::snprintf(name, sizeof name, "f%02d.hdf5", k);
    SCOPED_TRACE(name);
    H5Id one(H5Fopen(r.dir.file(name).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    ASSERT_GE(one, 0);
    EXPECT_EQ(of_dims(one, "/entry/data/data"), (std::vector<hsize_t>{1, OF_H, OF_W}));
    // Each file starts at frame 0 whatever its image number, so the frame index stays 0 while k
    // moves through the OLM reference.
    of_expect_frame(one, 0, r.dir.file("o.olm"), k);
  }
}

TEST(TarvexNexusOutput, ExistingFileKeepsItsOtherFrames) {
  OfRun r;
  of_run(r, 3, "m.h5");
  // Image protection (the default): an image that exists is not overwritten.
  const CliRun protect =
      cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + "+var in.olm m.h5 2 2");
  EXPECT_EQ(protect.code, 23) << protect.err;  // ImageProtected
  // -omod o: image 2 written again (from another input), 1 and 3 kept.
  std::vector<CliImage> other = of_frames(3);
  // Only positive pixels are raised, which leaves the dummies at -1. The changed counts make p.olm
  // differ from o.olm, so the check of frame 1 below can tell which run wrote it.
  for (CliImage& im : other)
    for (float& v : im.data)
      if (v > 0.0f) v += 1000.0f;
  ASSERT_TRUE(cli_write_olm(r.dir.file("other.olm"), other));
  ASSERT_EQ(cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + "+var other.olm p.olm").code, 0);
  const CliRun keep =
      cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + "-omod o +var other.olm m.h5 2 2");
  ASSERT_EQ(keep.code, 0) << keep.err;
  {
    // The inner block closes the file before the next run writes m.h5 again; HDF5's file locking
    // could refuse that run while it is open here.
    H5Id file(H5Fopen(r.dir.file("m.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    ASSERT_GE(file, 0);
    // Still three frames: image 2 was replaced in its place and not appended.
    EXPECT_EQ(of_dims(file, "/entry/data/data"), (std::vector<hsize_t>{3, OF_H, OF_W}));
    of_expect_frame(file, 0, r.dir.file("o.olm"), 1);
    of_expect_frame(file, 1, r.dir.file("p.olm"), 2);
    of_expect_frame(file, 2, r.dir.file("o.olm"), 3);
  }
  // -omod n: the file is written anew.
  const CliRun fresh =
      cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + "-omod n in.olm m.h5 3 3");
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  H5Id anew(H5Fopen(r.dir.file("m.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  // Only image 3 was written, so a single frame shows that the three earlier ones are gone.
  EXPECT_EQ(of_dims(anew, "/entry/data/data"), (std::vector<hsize_t>{1, OF_H, OF_W}));
}

TEST(TarvexNexusOutput, FlatOutputHasDetectorAxesAndGzipFollowsCmpr) {
  OfRun r;
  // The options go to both runs, so o.olm is in the Saxs projection too and can serve as the
  // reference.
  of_run(r, 1, "flat.h5", "-cmpr gzip -opro saxs ");
  H5Id file(H5Fopen(r.dir.file("flat.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  ASSERT_GE(file, 0);
  EXPECT_EQ(of_attr(file, "/entry/data", "axes"), ".,x_2,x_1");
  EXPECT_EQ(of_attr(file, "/entry/data/x_1", "units"), "m");
  of_expect_frame(file, 0, r.dir.file("o.olm"), 1);
  H5Id ds(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT), H5Dclose);
  H5Id dcpl(H5Dget_create_plist(ds), H5Pclose);
  bool deflate = false;
  // The whole filter pipeline is searched, so deflate may stand beside other filters. The null
  // buffers leave only the filter id to be returned.
  for (int i = 0; i < H5Pget_nfilters(dcpl); i++) {
    unsigned flags = 0;
    size_t n = 0;
    deflate |= H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &n, nullptr, 0, nullptr,
                              nullptr) == H5Z_FILTER_DEFLATE;
  }
  EXPECT_TRUE(deflate);
}

// -blz4 1: the frames compressed with Bitshuffle/LZ4 when its plugin is found,
// else written as -cmpr asks (here: uncompressed) with a warning.
TEST(TarvexNexusOutput, BitshuffleWhenAskedAndThePluginIsThere) {
  OfRun r;
  of_run(r, 1, "b.h5", "-blz4 1 ");
  olm_hdf5_setup();
  const bool plugin = H5Zfilter_avail(H5_BITSHUFFLE) > 0;
  // Two yes/no answers are compared: the warning must be absent exactly when this process finds
  // the plugin, so the test holds on machines with and without it.
  EXPECT_EQ(r.out.err.find("no Bitshuffle/LZ4 filter plugin") == std::string::npos, plugin)
      << r.out.err;
  H5Id file(H5Fopen(r.dir.file("b.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  ASSERT_GE(file, 0);
  H5Id ds(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT), H5Dclose);
  H5Id dcpl(H5Dget_create_plist(ds), H5Pclose);
  EXPECT_EQ(H5Pget_nfilters(dcpl), plugin ? 1 : 0);
  if (plugin) of_expect_frame(file, 0, r.dir.file("o.olm"), 1);
}

// With worker threads the output of a frame is written while the next one is
// read and projected: NeXus input and NeXus output meet in the HDF5 library
// from two threads (one lock keeps them apart); the files equal those of one
// thread and the OLM output.
TEST(TarvexCliThreads, OverlappedNexusWritesFromNexusInput) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), of_frames(4)));
  ASSERT_TRUE(cli_write_olm(dir.file("in.h5"), of_frames(4)));  // NeXus by its name
  ASSERT_EQ(cli_run(dir, cli_program("tarvex"), OF_GEOMETRY + "in.olm o.olm").code, 0);
  // Filled by the pass with one thread, which compares with itself; the pass with four threads is
  // then held against it.
  std::vector<float> reference;
  for (const char* n : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + n);
    // The child process inherits the variable. It is unset before the ASSERT on the exit code,
    // because a failure there returns at once and would leave the setting to later tests.
    setenv("TARVEX_THREADS", n, 1);
    // out.h5 exists already in the second pass, where the default image protection would refuse to
    // overwrite its images; -omod n writes the file anew.
    const CliRun r = cli_run(dir, cli_program("tarvex"), OF_GEOMETRY + "-omod n in.h5 out.h5");
    unsetenv("TARVEX_THREADS");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<float> data;
    {
      // Closed at the end of the block, before the library reads out.h5 and the next pass rewrites
      // it.
      H5Id file(H5Fopen(dir.file("out.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
      ASSERT_GE(file, 0);
      data = of_values<float>(file, "/entry/data/data", H5T_NATIVE_FLOAT);
    }
    ASSERT_EQ(data.size(), 4u * OF_W * OF_H);
    if (reference.empty()) reference = data;
    size_t differ = 0;
    for (size_t i = 0; i < data.size(); i++) differ += !of_same(data[i], reference[i]);
    EXPECT_EQ(differ, 0u);
    for (int32_t k = 1; k <= 4; k++) {
      const CliRead a = cli_read_olm(dir.file("out.h5"), k);
      const CliRead b = cli_read_olm(dir.file("o.olm"), k);
      ASSERT_EQ(a.data.size(), b.data.size());
      size_t off = 0;
      for (size_t i = 0; i < a.data.size(); i++)
        off += std::fabs(b.data[i] + 1.0f) <= 0.1f ? a.data[i] != -1.0f
                                                   : !of_same(a.data[i], b.data[i]);
      EXPECT_EQ(off, 0u) << "image " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// TIFF.

// The float32 pages of a TIFF file and their descriptions.
struct OfTiff {
  // Entry i of both vectors belongs to the same page, image i + 1 in the files read here.
  std::vector<std::vector<float>> pages;
  std::vector<std::string> descriptions;
};

OfTiff of_read_tiff(const std::string& name) {
  OfTiff t;
  TIFF* tif = TIFFOpen(name.c_str(), "r");
  // A file that does not open gives no pages, which the callers catch by their check of the page
  // count.
  if (!tif) return t;
  // TIFFOpen has already loaded the first directory, so a page is read before TIFFReadDirectory
  // moves on. That call returns 0 after the last page.
  do {
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, format = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    std::vector<float> page(static_cast<size_t>(w) * h);
    // Each scanline is read straight into its row of w floats, which relies on the 32-bit float
    // samples expected above.
    for (uint32_t row = 0; row < h; row++)
      TIFFReadScanline(tif, &page[static_cast<size_t>(row) * w], row, 0);
    // The text belongs to libtiff and is valid only while this directory is loaded, so it is
    // copied into a string before moving on.
    char* text = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text);
    t.pages.push_back(page);
    t.descriptions.push_back(text ? text : "");
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return t;
}

TEST(TarvexTiffOutput, PagesAndVariancePagesEqualTheOlmOutput) {
  OfRun r;
  of_run(r, 3, "t.tif");
  const OfTiff data = of_read_tiff(r.dir.file("t.tif"));
  // The variances go to a second file with _var added to the name, one page per image.
  const OfTiff var = of_read_tiff(r.dir.file("t_var.tif"));
  ASSERT_EQ(data.pages.size(), 3u);
  ASSERT_EQ(var.pages.size(), 3u);
  for (int32_t k = 1; k <= 3; k++) {
    SCOPED_TRACE(k);
    const CliRead a = cli_read_olm(r.dir.file("o.olm"), k, 1);
    const CliRead v = cli_read_olm(r.dir.file("o.olm"), k, -1);
    const float d = cli_read_float(r.dir.file("o.olm"), k, "Dummy");
    size_t mismatches = 0;
    for (size_t i = 0; i < a.data.size(); i++) {
      const float want = std::fabs(a.data[i] - d) <= 0.1f ? NAN : a.data[i];
      // Unlike the NeXus errors, these pages hold the variance itself and not its square root.
      const float want_var = std::fabs(v.data[i] + 1.0f) <= 0.1f ? NAN : v.data[i];
      if (!of_same(data.pages[k - 1][i], want) || !of_same(var.pages[k - 1][i], want_var))
        mismatches++;
    }
    EXPECT_EQ(mismatches, 0u);
    const std::string& text = data.descriptions[k - 1];
    EXPECT_NE(text.find("ProjectionType = Waxs ;"), std::string::npos);
    EXPECT_NE(text.find("Image = " + std::to_string(k) + " ;"), std::string::npos);
    EXPECT_NE(text.find("History-1 = tarvex "), std::string::npos);
  }
  // -tdum 1: the pages hold the OLM output as it is, dummies included.
  const CliRun keep = cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + "-tdum 1 in.olm d.tif");
  ASSERT_EQ(keep.code, 0) << keep.err;
  const OfTiff with_dummies = of_read_tiff(r.dir.file("d.tif"));
  ASSERT_EQ(with_dummies.pages.size(), 3u);
  // Comparing the vectors with == works only because the dummies stay -1 here; a NaN never equals
  // itself and would make them differ.
  EXPECT_EQ(with_dummies.pages[1], cli_read_olm(r.dir.file("o.olm"), 2).data);
  // -omod o replaces a page and keeps the others.
  const CliRun again =
      cli_run(r.dir, cli_program("tarvex"), OF_GEOMETRY + "-omod o in.olm t.tif 2 2");
  ASSERT_EQ(again.code, 0) << again.err;
  const OfTiff kept = of_read_tiff(r.dir.file("t.tif"));
  // Three pages again, so page 2 was replaced and not added at the end.
  ASSERT_EQ(kept.pages.size(), 3u);
  EXPECT_EQ(kept.descriptions[0], data.descriptions[0]);
  EXPECT_NE(kept.descriptions[1], data.descriptions[1]);  // its history line tells the new run
}

}  // namespace
