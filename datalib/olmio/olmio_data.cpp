// olmio: reading the array of a block (stored or converted) and writing it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "datalib/cmpr.h"
#include "datalib/fault.h"
#include "datalib/libmsg.h"
#include "datalib/olmio/olmio_internal.h"
#include "datalib/raster.h"

namespace {

constexpr const char* OLMDATA_GET_ERROR = "ERROR: get_binary_array:";

// Largest ratio of uncompressed to compressed bytes that deflate reaches, and
// the bytes of a stream's wrapper and end that it may add.
constexpr uint64_t OLMDATA_MAX_DEFLATE_RATIO = 1032;
constexpr uint64_t OLMDATA_DEFLATE_SLACK = 1024;

size_t olmdata_allocation_limit = 0;

// Library-owned memory of n bytes, or null when it cannot be had.
std::unique_ptr<unsigned char[]> olmdata_alloc(size_t n) {
  if (olmdata_allocation_limit > 0 && n > olmdata_allocation_limit) return nullptr;
  return fault_new_array<unsigned char>(n);
}

// Where the stored bytes of a block come from, and how they are to be read.
struct OlmDataSource {
  Data_Description description;  // dimensions, type, byte order, raster, offset
  int compression = UnCompressed;
  uint64_t arraylen = 0;                            // bytes of the stored array
  FILE* stream = nullptr;                           // positioned at the first byte
  uint64_t available = 0;                           // bytes that may be read there
  std::unique_ptr<FILE, OlmStreamCloser> external;  // external binary file, if any
};

// Fails a read of the stored bytes with a message.
bool olmdata_get_fail(int* perrval, int errval, const char* format, uint64_t a = 0,
                      uint64_t b = 0) {
  libmsg_printf(format, OLMDATA_GET_ERROR, static_cast<unsigned long>(a),
                static_cast<unsigned long>(b));
  *perrval = errval;
  return false;
}

// Reads the description of a block's array from its header and finds and
// opens its bytes. Nothing is allocated for the array here, so that a header
// that promises more than the file holds fails first.
bool olmdata_source(Data_File& file, Data_Block& block, OlmDataSource& src, int* perrval) {
  Symbol_List* general = olm_general_symbols(&block);
  int errval = RoutineSucceeded;
  olm_read_data_description(block.SymbolList, general, src.description, &errval);
  const std::vector<int32_t>& dim = src.description.Dim;
  if (errval != RoutineSucceeded || dim.empty() || dim[0] < 1) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray, "%s no dimensions\n");
  }
  const size_t item = olm_data_sizeof(src.description.DataType);
  const uint32_t n = olm_dim_product(dim.data());
  if (item == 0 || n == 0) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray,
                            "%s no array of data type %lu and %lu elements\n",
                            static_cast<uint64_t>(src.description.DataType), n);
  }
  src.arraylen = static_cast<uint64_t>(n) * item;

  src.compression = UnCompressed;
  Symbol_Element* e = olm_get_string(block.SymbolList, OLMKEY_COMPRESSION);
  if (!e && general) e = olm_get_string(*general, OLMKEY_COMPRESSION);
  if (e) src.compression = olm_string2compression(e->String.c_str());
  if (src.compression == InvalidCompression) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray, "%s unknown compression\n");
  }
  if (block.ForeignRead) return true;  // the foreign file's reader has the bytes

  int64_t position = block.BinaryPos;
  uint64_t limit = block.BinaryLen;
  if (!block.BinaryFileName.empty()) {
    src.external.reset(olm_open_external_binary(block));
    if (!src.external) return olmdata_get_fail(perrval, CouldNotGetBinaryArray, "%s fopen\n");
    src.stream = src.external.get();
    position = block.BinaryFilePos;
    limit = block.BinaryFileLen > 0 ? block.BinaryFileLen : std::numeric_limits<uint64_t>::max();
  } else {
    src.stream = file.Channel.get();
  }
  const int64_t size = olm_stream_size(src.stream);
  if (!src.stream || size < 0 || position < 0) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray, "%s fseek\n");
  }
  const uint64_t there = position < size ? static_cast<uint64_t>(size - position) : 0;
  src.available = limit < there ? limit : there;
  if (src.compression == UnCompressed && src.available < src.arraylen) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray,
                            "%s read bytes %lu less than array size %lu\n", src.available,
                            src.arraylen);
  }
  if (src.compression != UnCompressed &&
      src.arraylen / OLMDATA_MAX_DEFLATE_RATIO > src.available + OLMDATA_DEFLATE_SLACK) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray,
                            "%s %lu compressed bytes cannot hold an array of %lu bytes\n",
                            src.available, src.arraylen);
  }
  if (fseeko(src.stream, position, SEEK_SET) != 0) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray, "%s fseek\n");
  }
  return true;
}

// Reads the stored bytes of a block into its array. The caller's buffer
// (buflen bytes) is used when it holds them; when it does not, required makes
// the read fail, otherwise the library allocates the array. A block that keeps
// its data in memory already holds its stored array.
bool olmdata_get_binary_array(Data_File& file, Data_Block& block, void* buffer, size_t buflen,
                              bool required, int* perrval) {
  Data_Array& a = block.Array;
  if (block.Flags.InternalData) {
    if (a.DataExternal || !a.Buffer.Data()) {
      return olmdata_get_fail(perrval, CouldNotGetBinaryArray, "%s no data in memory\n");
    }
    return true;
  }
  OlmDataSource src;
  if (!olmdata_source(file, block, src, perrval)) return false;
  if (src.arraylen > std::numeric_limits<size_t>::max()) {
    return olmdata_get_fail(perrval, CouldNotMallocMemory, "%s malloc\n");
  }
  const size_t arraylen = static_cast<size_t>(src.arraylen);

  // The block's dimensions; its previous array is dropped unless it can take
  // the bytes and belongs to the library.
  a.DimStore = src.description.Dim;
  Data_Buffer& mem = a.Buffer;
  if (buffer && buffer == mem.Data() && !mem.ExternalDataAlloc()) buffer = nullptr;  // own
  if (buffer && (buflen >= arraylen || required)) {
    if (buflen < arraylen) {
      return olmdata_get_fail(perrval, CouldNotGetBinaryArray, "%s supplied buffer < %lu bytes\n",
                              arraylen);
    }
    olm_buffer_borrow(mem, buffer, buflen);
  } else if (mem.ExternalDataAlloc() || !mem.Data() || mem.DataBufferLen() < arraylen) {
    olm_buffer_borrow(mem, nullptr, 0);  // the old array goes before the new one is made
    std::unique_ptr<unsigned char[]> store = olmdata_alloc(arraylen);
    if (!store) {
      return olmdata_get_fail(perrval, CouldNotMallocMemory, "%s malloc\n");
    }
    olm_buffer_own(mem, std::move(store), arraylen);
  }
  void* const target = mem.Data();
  a.DataExternal = true;  // until the bytes are in

  size_t got = 0;
  if (block.ForeignRead) {
    if (!block.ForeignRead(target, arraylen, perrval)) return false;
    got = arraylen;
  } else if (src.compression == UnCompressed) {
    got = fault_fread(target, 1, arraylen, src.stream);
    if (got < arraylen) {
      return olmdata_get_fail(perrval, CouldNotGetBinaryArray,
                              "%s fread: bytes_read=%lu < bytes_to_read=%lu)\n", got, arraylen);
    }
  } else {
    int errval = 0;
    size_t inplen = src.available < std::numeric_limits<size_t>::max()
                        ? static_cast<size_t>(src.available)
                        : std::numeric_limits<size_t>::max();
    if (cmpr_frinflate(target, arraylen, src.stream, inplen, src.compression, &got, &errval) != 0) {
      libmsg_printf("%s cmpr_frinflate errval=%d\n", OLMDATA_GET_ERROR, errval);
      *perrval = CouldNotGetBinaryArray;
      return false;
    }
  }
  if (got != arraylen) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray,
                            "%s read bytes %lu less than array size %lu\n", got, arraylen);
  }
  if (src.external && std::fclose(src.external.release()) != 0) {
    return olmdata_get_fail(perrval, CouldNotGetBinaryArray, "%s fclose\n");
  }
  a.DataLen = arraylen;
  a.DataType = src.description.DataType;
  a.DataByteOrder = src.description.ByteOrder;
  a.DataRasterConfiguration = src.description.RasterConfiguration;
  a.DataValueOffset = src.description.DataValueOffset;
  a.DataCompression = UnCompressed;
  a.DataExternal = false;
  return true;
}

// True when *pDim is the block's own dimension array, handed out before: it
// counts as no array of the caller (reading replaces it).
bool olmdata_own_dim(const Data_Block& block, int32_t** pDim) {
  return pDim && *pDim && *pDim == block.Array.DataDim();
}

// Hands the block's dimensions to the caller: into the caller's dimension
// array when *pDim is one (own false), else the library's.
bool olmdata_hand_dim(Data_Block& block, int32_t** pDim, bool own, int* perrval) {
  if (!pDim) return true;
  if (*pDim && !own) {
    if (!olm_copy_dim(*pDim, block.Array.DataDim())) {
      *perrval = NotNdData;
      return false;
    }
  } else {
    *pDim = block.Array.DataDim();
  }
  return true;
}

// Finds the block to read and makes it active.
Data_Block* olmdata_read_block(int stream, int32_t DataNumber, int DataChain, Data_File** pfile,
                               int* perrval) {
  Data_Block* block = nullptr;
  if (open_read_block(stream, DataNumber, DataChain, &block, perrval) != 0) return nullptr;
  *pfile = olm_block_file(block);
  if (!*pfile) {
    *perrval = NoFileOpen;
    return nullptr;
  }
  return block;
}

// Stores the description keys of a block's array.
bool olmdata_put_keys(Data_Block& block, const int32_t* Dim, int DataType, int32_t DataValueOffset,
                      int ByteOrder, int32_t RasterConfiguration, int compression, int* perrval) {
  Symbol_List& list = block.SymbolList;
  Symbol_List* general = olm_general_symbols(&block);
  for (int32_t axis = 1; axis <= Dim[0]; ++axis) {
    std::string key = OLMKEY_DIM_PREFIX + std::to_string(axis);
    if (!olm_put_string(list, key.c_str(), std::to_string(Dim[axis]).c_str())) {
      *perrval = CouldNotWriteDimension;
      return false;
    }
  }
  // Dimensions left over from an earlier, longer dimension array would be read back.
  for (int32_t axis = Dim[0] + 1;; ++axis) {
    std::string key = OLMKEY_DIM_PREFIX + std::to_string(axis);
    if (!olm_delete_string(list, key.c_str())) break;
  }
  // A key left at its default is removed, unless the general header would
  // then give another value.
  auto put_or_remove = [&](const char* key, int32_t value, int32_t fallback) {
    if (value != fallback || (general && olm_search_symbol(*general, key))) {
      return olm_put_string(list, key, std::to_string(value).c_str()) != nullptr;
    }
    olm_delete_string(list, key);
    return true;
  };
  bool ok = olm_put_string(list, OLMKEY_DATA_TYPE, olm_datatype2string(DataType)) &&
            put_or_remove(OLMKEY_DATA_VALUE_OFFSET, DataValueOffset, 0) &&
            olm_put_string(list, OLMKEY_BYTE_ORDER, olm_byteorder2string(ByteOrder)) &&
            put_or_remove(OLMKEY_RASTER_CONFIGURATION, RasterConfiguration, 1) &&
            olm_put_string(list, OLMKEY_COMPRESSION, olm_compression2string(compression));
  if (!ok) *perrval = CouldNotWriteBinary;
  return ok;
}

void olmdata_write_raw(int stream, int32_t DataNumber, int DataChain, const int32_t* Dim,
                       const void* pData, int DataType, int32_t DataValueOffset, int ByteOrder,
                       int32_t RasterConfiguration, int* perrval) {
  if (!Dim || Dim[0] < 1 || static_cast<size_t>(Dim[0]) > OlmMaxDimensions) {
    *perrval = MissingArrayDimensions;
    return;
  }
  const uint32_t n = olm_dim_product(Dim);
  const size_t item = olm_data_sizeof(DataType);
  int compression = olm_datacompression_setting();
  if (compression == InvalidCompression) compression = UnCompressed;
  if (n == 0) {
    *perrval = MissingArrayDimensions;
    return;
  }
  if (!pData || item == 0 || olm_string2byteorder(olm_byteorder2string(ByteOrder)) == 0 ||
      olm_string2compression(olm_compression2string(compression)) == InvalidCompression) {
    *perrval = CouldNotWriteBinary;
    return;
  }
  Data_Block* block = nullptr;
  if (open_write_block(stream, DataNumber, DataChain, &block, perrval) != 0) return;

  Data_Array& a = block->Array;
  a = Data_Array();
  a.DataLen = static_cast<size_t>(n) * item;
  if (block->Flags.InternalData) {
    // The block keeps its data in memory: they must outlive the caller's array.
    std::unique_ptr<unsigned char[]> store = olmdata_alloc(a.DataLen);
    if (!store) {
      *perrval = CouldNotMallocMemory;
      return;
    }
    std::memcpy(store.get(), pData, a.DataLen);
    olm_buffer_own(a.Buffer, std::move(store), a.DataLen);
  } else {
    // Only read while the block is written.
    olm_buffer_borrow(a.Buffer, const_cast<void*>(pData), a.DataLen);
  }
  a.DimStore.assign(Dim, Dim + Dim[0] + 1);
  a.DimStore.push_back(0);
  a.DataByteOrder = ByteOrder;
  a.DataRasterConfiguration = RasterConfiguration;
  a.DataCompression = compression;
  a.DataType = DataType;
  a.DataValueOffset = DataValueOffset;
  a.DataExternal = false;

  if (!olmdata_put_keys(*block, Dim, DataType, DataValueOffset, ByteOrder, RasterConfiguration,
                        compression, perrval)) {
    a = Data_Array();  // the caller's array is not kept
    return;
  }
  block->Flags.HeaderChanged = 1;
  block->Flags.DataChanged = 1;
  // Written (and compressed when the compression asks for it) and released at once.
  int errval = RoutineSucceeded;
  if (olm_flush_block(block, &errval) != 0) {
    *perrval = errval;
    if (block->Array.Buffer.ExternalDataAlloc()) block->Array = Data_Array();  // not kept
  }
}

}  // namespace

void olm_read_data(int stream, int32_t DataNumber, int DataChain, int32_t** pDim,
                   size_t* pDataArraySize, void** ppData, int MachineType, int* pErrorValue,
                   int* pstatus) {
  int errval = RoutineSucceeded;
  try {
    Data_File* file = nullptr;
    Data_Block* block = olmdata_read_block(stream, DataNumber, DataChain, &file, &errval);
    if (block) {
      void* buffer = ppData ? *ppData : nullptr;
      size_t buflen = buffer && pDataArraySize ? *pDataArraySize : 0;
      // The block's own array handed back is no caller's buffer.
      if (buffer && buffer == block->Array.Buffer.Data() &&
          !block->Array.Buffer.ExternalDataAlloc())
        buffer = nullptr;
      const bool own = olmdata_own_dim(*block, pDim);
      if (olmdata_get_binary_array(*file, *block, buffer, buflen, false, &errval) &&
          olmdata_hand_dim(*block, pDim, own, &errval)) {
        olm_renorm_data_array(block->Array, buffer, buflen, MachineType, &errval);
      }
      if (errval == RoutineSucceeded) {
        if (ppData) *ppData = block->Array.Buffer.Data();
        if (pDataArraySize) *pDataArraySize = block->Array.Buffer.DataBufferLen();
      }
    }
  } catch (const std::bad_alloc&) {
    errval = CouldNotMallocMemory;
  }
  olm_set_result(pErrorValue, pstatus, errval);
}

void olm_read_data_raw(int stream, int32_t DataNumber, int DataChain, int32_t** pDim,
                       size_t* pDataArraySize, void** ppData, int* pDataType,
                       int32_t* pDataValueOffset, int* pByteOrder, int32_t* pRasterConfiguration,
                       int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  try {
    Data_File* file = nullptr;
    Data_Block* block = olmdata_read_block(stream, DataNumber, DataChain, &file, &errval);
    if (block) {
      void* buffer = ppData ? *ppData : nullptr;
      size_t buflen = buffer && pDataArraySize ? *pDataArraySize : 0;
      const bool own = olmdata_own_dim(*block, pDim);
      if (olmdata_get_binary_array(*file, *block, buffer, buflen, buffer != nullptr, &errval) &&
          olmdata_hand_dim(*block, pDim, own, &errval)) {
        const Data_Array& a = block->Array;
        if (ppData) *ppData = a.Buffer.Data();
        if (pDataArraySize) *pDataArraySize = a.Buffer.DataBufferLen();
        if (pDataType) *pDataType = a.DataType;
        if (pDataValueOffset) *pDataValueOffset = a.DataValueOffset;
        if (pByteOrder) *pByteOrder = a.DataByteOrder;
        if (pRasterConfiguration) *pRasterConfiguration = a.DataRasterConfiguration;
      }
    }
  } catch (const std::bad_alloc&) {
    errval = CouldNotMallocMemory;
  }
  olm_set_result(pErrorValue, pstatus, errval);
}

void olm_write_data(int stream, int32_t DataNumber, int DataChain, const int32_t* Dim,
                    const void* pData, int MachineType, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  try {
    const int setting = olm_datatype_setting();
    const int dtype = setting ? setting : olm_machinetype2datatype(MachineType);
    const int mtype = setting ? olm_datatype2machinetype(setting) : MachineType;
    const int32_t offset = olm_datavalueoffset_setting();
    const uint32_t n = Dim ? olm_dim_product(Dim) : 0;
    std::unique_ptr<unsigned char[]> converted;
    const void* data = pData;
    if (olm_machine_sizeof(MachineType) == 0 || dtype == OLM_DT_INVALID) {
      errval = DataConversionFailed;
    } else if ((mtype != MachineType || offset != 0) && pData && n > 0) {
      if (!olm_machine_is_output_type(mtype) || offset == std::numeric_limits<int32_t>::min()) {
        errval = DataConversionFailed;
      } else if (!(converted = olmdata_alloc(static_cast<size_t>(n) * olm_machine_sizeof(mtype)))) {
        errval = CouldNotMallocMemory;
      } else if (olm_machine2machine(converted.get(), mtype, pData, -offset, MachineType, n) != 0) {
        errval = DataConversionFailed;
      } else {
        data = converted.get();
      }
    }
    if (errval == RoutineSucceeded) {
      olmdata_write_raw(stream, DataNumber, DataChain, Dim, data, dtype, offset, olm_byteorder(), 1,
                        &errval);
    }
  } catch (const std::bad_alloc&) {
    errval = CouldNotMallocMemory;
  }
  olm_set_result(pErrorValue, pstatus, errval);
}

void olm_write_data_raw(int stream, int32_t DataNumber, int DataChain, const int32_t* Dim,
                        const void* pData, int DataType, int32_t DataValueOffset, int ByteOrder,
                        int32_t RasterConfiguration, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  try {
    olmdata_write_raw(stream, DataNumber, DataChain, Dim, pData, DataType, DataValueOffset,
                      ByteOrder, RasterConfiguration, &errval);
  } catch (const std::bad_alloc&) {
    errval = CouldNotMallocMemory;
  }
  olm_set_result(pErrorValue, pstatus, errval);
}

int olm_raster_normalization(void* dest, const void* src, const int32_t* data_dim,
                             int32_t raster_configuration, size_t item) {
  return raster_normalization(dest, src, data_dim, raster_configuration, item, nullptr);
}

int32_t olm_raster_multiplication(int32_t a, int32_t x) {
  return raster_multiplication(a, x);
}

int32_t olm_raster_inversion(int32_t x) {
  return raster_inversion(x);
}

int32_t olm_raster_order2number(const int32_t* order) {
  return raster_order2number(order);
}

void olm_data_allocation_limit(size_t limit) {
  olmdata_allocation_limit = limit;
}
