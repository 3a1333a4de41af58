// olmio: normalisation of a block's freshly read array into a caller's machine type.
#include <cstdio>
#include <memory>
#include <new>

#include "datalib/fault.h"
#include "datalib/olmio/olmio.h"
#include "datalib/raster.h"

namespace {

constexpr const char* OLMRENORM_ERROR = "ERROR: renorm_data_array:";

void olmrenorm_set(int* perrval, int value) {
  if (perrval) *perrval = value;
}

// Library-owned memory of n bytes, or null when it cannot be had.
std::unique_ptr<unsigned char[]> olmrenorm_alloc(size_t n) {
  std::unique_ptr<unsigned char[]> memory = fault_new_array<unsigned char>(n);
  if (!memory) {
    std::fprintf(stderr, "%s malloc of %lu bytes failed\n", OLMRENORM_ERROR,
                 static_cast<unsigned long>(n));
  }
  return memory;
}

// True when the element bytes must be reversed to read them on this machine.
bool olmrenorm_needs_swap(int32_t byte_order) {
  return (byte_order == OLM_BO_LOW_BYTE_FIRST || byte_order == OLM_BO_HIGH_BYTE_FIRST) &&
         byte_order != olm_byteorder();
}

}  // namespace

void olm_renorm_data_array(Data_Array& block, void* buffer, size_t buflen, int mtype,
                           int* perrval) {
  olmrenorm_set(perrval, RoutineSucceeded);
  if (block.DataExternal || !block.Data) {
    olmrenorm_set(perrval, ExternalData);
    return;
  }
  if (!block.DataDim) {
    olmrenorm_set(perrval, MissingArrayDimensions);
    return;
  }
  if (buffer == block.Data) buffer = nullptr;

  const uint32_t n = olm_dim_product(block.DataDim);
  const size_t item = olm_data_sizeof(block.DataType);
  const int mtype_in = olm_datatype2machinetype(block.DataType);
  const size_t out_item = olm_machine_sizeof(mtype);
  const size_t out_size = static_cast<size_t>(n) * out_item;

  // Nothing is touched before every check has passed.
  if (buffer ? buflen < out_size : (block.ExternalDataAlloc && block.DataBufferLen < out_size)) {
    std::fprintf(stderr, "%s allocated buffer < %lu bytes\n", OLMRENORM_ERROR,
                 static_cast<unsigned long>(out_size));
    olmrenorm_set(perrval, DataBufferTooSmall);
    return;
  }
  bool convertible = mtype_in != OLM_MT_INVALID && item == olm_machine_sizeof(mtype_in);
  if (!olm_machine_is_output_type(mtype)) convertible = false;
  if (!convertible || block.DataLen < static_cast<size_t>(n) * item) {
    olmrenorm_set(perrval, DataConversionFailed);
    return;
  }

  std::unique_ptr<unsigned char[]> scratch;
  if (block.DataRasterConfiguration != 1) {
    scratch = olmrenorm_alloc(static_cast<size_t>(n) * item);
    if (!scratch) {
      olmrenorm_set(perrval, CouldNotMallocMemory);
      return;
    }
  }
  std::unique_ptr<unsigned char[]> fresh;
  void* out = buffer;
  size_t out_buflen = buflen;
  if (!out) {
    if (block.DataBufferLen >= out_size) {
      out = block.Data;
      out_buflen = block.DataBufferLen;
    } else {
      fresh = olmrenorm_alloc(out_size);
      if (!fresh) {
        olmrenorm_set(perrval, CouldNotMallocMemory);
        return;
      }
      out = fresh.get();
      out_buflen = out_size;
    }
  }

  const bool swap = olmrenorm_needs_swap(block.DataByteOrder);
  if (swap) olm_bswap(block.Data, block.Data, item, n);
  const void* src = block.Data;
  if (scratch) {
    int raster_error = 0;
    if (raster_normalization(scratch.get(), block.Data, block.DataDim,
                             block.DataRasterConfiguration, item, &raster_error) != 0) {
      if (swap) olm_bswap(block.Data, block.Data, item, n);  // leave the stored form
      olmrenorm_set(perrval, DataConversionFailed);
      return;
    }
    src = scratch.get();
  }
  // Checked above: both machine types are convertible.
  olm_machine2machine(out, mtype, src, block.DataValueOffset, mtype_in, n);

  if (out != block.Data) {
    if (buffer) {
      block.Store.reset();
    } else {
      block.Store = std::move(fresh);
    }
    block.Data = out;
    block.ExternalDataAlloc = buffer != nullptr;
  }
  block.DataBufferLen = out_buflen;
  block.DataLen = out_size;
  block.DataByteOrder = olm_byteorder();
  block.DataRasterConfiguration = 1;
  block.DataValueOffset = 0;
  block.DataType = OLM_DT_INVALID;
  block.DataExternal = true;
}
