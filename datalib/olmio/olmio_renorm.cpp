// olmio: normalisation of a block's freshly read array into a caller's machine type.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "datalib/errval.h"
#include "datalib/fault.h"
#include "datalib/libmsg.h"
#include "datalib/olmio/olmio.h"
#include "datalib/raster.h"

namespace {

constexpr const char* OLMRENORM_ERROR = "ERROR: renorm_data_array:";

// Library-owned memory of n bytes, or null when it cannot be had.
std::unique_ptr<unsigned char[]> olmrenorm_alloc(size_t n) {
  std::unique_ptr<unsigned char[]> memory = fault_new_array<unsigned char>(n);
  if (!memory) {
    libmsg_printf("%s malloc of %lu bytes failed\n", OLMRENORM_ERROR,
                  static_cast<unsigned long>(n));
  }
  return memory;
}

// Number of elements of a dimension array, counted in 64 bits; false for a
// negative count or size and for a product above 4294967295, which no stored
// array can hold. Zero sizes are allowed (an empty array).
bool olmrenorm_elements(const int32_t* dim, uint32_t* pn) {
  if (dim[0] < 0) return false;
  uint64_t product = 1;
  for (int32_t i = 1; i <= dim[0]; ++i) {
    if (dim[i] < 0) return false;
    product *= static_cast<uint64_t>(dim[i]);
    if (product > UINT32_MAX) return false;
  }
  *pn = static_cast<uint32_t>(product);
  return true;
}

// True when the element bytes must be reversed to read them on this machine.
bool olmrenorm_needs_swap(int32_t byte_order) {
  return (byte_order == OLM_BO_LOW_BYTE_FIRST || byte_order == OLM_BO_HIGH_BYTE_FIRST) &&
         byte_order != olm_byteorder();
}

}  // namespace

void olm_buffer_own(Data_Buffer& buffer, std::unique_ptr<unsigned char[]> store, size_t len) {
  buffer.data_ = store.get();
  buffer.len_ = store ? len : 0;
  buffer.store_ = std::move(store);
}

void olm_buffer_borrow(Data_Buffer& buffer, void* data, size_t len) {
  buffer.store_.reset();
  buffer.data_ = data;
  buffer.len_ = data ? len : 0;
}

void olm_renorm_data_array(Data_Array& block, void* buffer, size_t buflen, int mtype,
                           int* perrval) {
  errval_set(perrval, RoutineSucceeded);
  if (block.DataExternal || !block.Buffer.Data()) {
    errval_set(perrval, ExternalData);
    return;
  }
  if (!block.DataDim()) {
    errval_set(perrval, MissingArrayDimensions);
    return;
  }
  void* const data = block.Buffer.Data();
  const size_t data_buflen = block.Buffer.DataBufferLen();
  if (buffer == data) buffer = nullptr;

  // The element count sizes every allocation and every loop below, so a
  // header whose dimensions overflow it is refused before anything is touched.
  uint32_t n = 0;
  if (!olmrenorm_elements(block.DataDim(), &n)) {
    errval_set(perrval, DataConversionFailed);
    return;
  }
  const size_t item = olm_data_sizeof(block.DataType);
  const int mtype_in = olm_datatype2machinetype(block.DataType);
  const size_t out_item = olm_machine_sizeof(mtype);
  const size_t out_size = static_cast<size_t>(n) * out_item;

  // Nothing is touched before every check has passed.
  if (buffer ? buflen < out_size : (block.Buffer.ExternalDataAlloc() && data_buflen < out_size)) {
    libmsg_printf("%s allocated buffer < %lu bytes\n", OLMRENORM_ERROR,
                  static_cast<unsigned long>(out_size));
    errval_set(perrval, DataBufferTooSmall);
    return;
  }
  bool convertible = mtype_in != OLM_MT_INVALID && item == olm_machine_sizeof(mtype_in);
  if (!olm_machine_is_output_type(mtype)) convertible = false;
  if (!convertible || block.DataLen < static_cast<size_t>(n) * item) {
    errval_set(perrval, DataConversionFailed);
    return;
  }

  std::unique_ptr<unsigned char[]> scratch;
  if (block.DataRasterConfiguration != 1) {
    scratch = olmrenorm_alloc(static_cast<size_t>(n) * item);
    if (!scratch) {
      errval_set(perrval, CouldNotMallocMemory);
      return;
    }
  }
  std::unique_ptr<unsigned char[]> fresh;
  void* out = buffer;
  if (!out) {
    if (data_buflen >= out_size) {
      out = data;
    } else {
      fresh = olmrenorm_alloc(out_size);
      if (!fresh) {
        errval_set(perrval, CouldNotMallocMemory);
        return;
      }
      out = fresh.get();
    }
  }

  const bool swap = olmrenorm_needs_swap(block.DataByteOrder);
  if (swap) olm_bswap(data, data, item, n);
  const void* src = data;
  if (scratch) {
    int raster_error = 0;
    if (raster_normalization(scratch.get(), data, block.DataDim(), block.DataRasterConfiguration,
                             item, &raster_error) != 0) {
      if (swap) olm_bswap(data, data, item, n);  // leave the stored form
      errval_set(perrval, DataConversionFailed);
      return;
    }
    src = scratch.get();
  }
  // Checked above: both machine types are convertible.
  olm_machine2machine(out, mtype, src, block.DataValueOffset, mtype_in, n);

  if (buffer) {
    olm_buffer_borrow(block.Buffer, buffer, buflen);
  } else if (fresh) {
    olm_buffer_own(block.Buffer, std::move(fresh), out_size);
  }
  block.DataLen = out_size;
  block.DataByteOrder = olm_byteorder();
  block.DataRasterConfiguration = 1;
  block.DataValueOffset = 0;
  block.DataType = OLM_DT_INVALID;
  block.DataExternal = true;
}
