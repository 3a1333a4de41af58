// Test support for HDF5/NeXus files: groups with NX_class attributes, frame
// stacks (plain, gzip or Bitshuffle/LZ4 chunks, one chunk per frame), numbers
// with units, strings and external links, written with the HDF5 C API.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datalib/olmio/olmio_internal.h"

// Owns an HDF5 identifier.
struct H5Id {
  hid_t id = -1;
  herr_t (*closer)(hid_t) = nullptr;
  H5Id(hid_t i, herr_t (*c)(hid_t)) : id(i), closer(c) {}
  H5Id(const H5Id&) = delete;
  H5Id& operator=(const H5Id&) = delete;
  ~H5Id() {
    if (id >= 0) closer(id);
  }
  operator hid_t() const { return id; }
};

enum class H5Filter { None, Gzip, BitshuffleLz4 };

// Filter number and options of Bitshuffle with LZ4 (block size chosen by the filter).
constexpr H5Z_filter_t H5_BITSHUFFLE = 32008;
constexpr unsigned H5_BITSHUFFLE_LZ4[] = {0, 2};

inline hid_t h5_create_file(const std::string& name) {
  olm_hdf5_setup();  // quiet errors, filter plugins found
  return H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
}

inline void h5_attribute(hid_t obj, const char* name, const std::string& value) {
  H5Id type(H5Tcopy(H5T_C_S1), H5Tclose);
  H5Tset_size(type, value.size() + 1);
  H5Id space(H5Screate(H5S_SCALAR), H5Sclose);
  H5Id attr(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  H5Awrite(attr, type, value.c_str());
}

// A group with its NX_class (none when nxclass is empty) and further string attributes.
inline void h5_group(hid_t file, const std::string& path, const std::string& nxclass,
                     const std::vector<std::pair<const char*, std::string>>& attrs = {}) {
  H5Id g(H5Gcreate2(file, path.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (!nxclass.empty()) h5_attribute(g, "NX_class", nxclass);
  for (const auto& a : attrs) h5_attribute(g, a.first, a.second);
}

// A dataset of dims (rank = dims.size()) from values of memtype, stored as
// filetype, chunked one frame (the last two dimensions) per chunk when filtered.
inline bool h5_dataset(hid_t file, const std::string& path, const std::vector<hsize_t>& dims,
                       hid_t memtype, hid_t filetype, const void* values,
                       H5Filter filter = H5Filter::None) {
  H5Id space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
  H5Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (filter != H5Filter::None && dims.size() >= 2) {
    std::vector<hsize_t> chunk(dims.size(), 1);
    chunk[dims.size() - 2] = dims[dims.size() - 2];
    chunk[dims.size() - 1] = dims[dims.size() - 1];
    H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
    if (filter == H5Filter::Gzip) H5Pset_deflate(dcpl, 4);
    if (filter == H5Filter::BitshuffleLz4 &&
        H5Pset_filter(dcpl, H5_BITSHUFFLE, H5Z_FLAG_MANDATORY, 2, H5_BITSHUFFLE_LZ4) < 0)
      return false;
  }
  H5Id ds(H5Dcreate2(file, path.c_str(), filetype, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
          H5Dclose);
  if (ds < 0) return false;
  return H5Dwrite(ds, memtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
}

// A scalar number with a units attribute (none when units is empty).
inline void h5_number(hid_t file, const std::string& path, double value, const std::string& units) {
  H5Id space(H5Screate(H5S_SCALAR), H5Sclose);
  H5Id ds(
      H5Dcreate2(file, path.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
      H5Dclose);
  H5Dwrite(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value);
  if (!units.empty()) h5_attribute(ds, "units", units);
}

// A scalar variable-length string.
inline void h5_text(hid_t file, const std::string& path, const std::string& value) {
  H5Id type(H5Tcopy(H5T_C_S1), H5Tclose);
  H5Tset_size(type, H5T_VARIABLE);
  H5Id space(H5Screate(H5S_SCALAR), H5Sclose);
  H5Id ds(H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
          H5Dclose);
  const char* text = value.c_str();
  H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &text);
}

// A transformation of an NXtransformations chain: its value (units), type
// ("rotation" or "translation"), vector and the transformation it depends on.
inline void h5_transformation(hid_t file, const std::string& path, double value, const char* units,
                              const char* type, const double vector[3],
                              const std::string& depends) {
  h5_number(file, path, value, units);
  H5Id ds(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
  h5_attribute(ds, "transformation_type", type);
  const hsize_t three = 3;
  H5Id space(H5Screate_simple(1, &three, nullptr), H5Sclose);
  H5Id attr(H5Acreate2(ds, "vector", H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  H5Awrite(attr, H5T_NATIVE_DOUBLE, vector);
  h5_attribute(ds, "depends_on", depends);
}

// The NXmx skeleton: /entry (NXentry), /entry/data (NXdata), /entry/instrument
// (NXinstrument), /entry/instrument/detector (NXdetector), /entry/instrument/beam (NXbeam).
inline void h5_nxmx_groups(hid_t file) {
  h5_group(file, "/entry", "NXentry");
  h5_group(file, "/entry/data", "NXdata");
  h5_group(file, "/entry/instrument", "NXinstrument");
  h5_group(file, "/entry/instrument/detector", "NXdetector");
  h5_group(file, "/entry/instrument/beam", "NXbeam");
}
