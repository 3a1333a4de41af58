// olmio: the description of a block's binary data, read from its header keys.
#include <cstdio>
#include <string>

#include "datalib/libmsg.h"
#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// The decoded string of a key of the block, else of the general header, or null.
const std::string* olmdesc_lookup(Symbol_List& block, Symbol_List* general, const char* key) {
  if (Symbol_Element* e = olm_get_string(block, key)) return &e->String;
  if (general) {
    if (Symbol_Element* e = olm_get_string(*general, key)) return &e->String;
  }
  return nullptr;
}

// An integer key that falls back to its default with a warning when its value
// is no valid integer expression.
int32_t olmdesc_integer(Symbol_List& block, Symbol_List* general, const char* key,
                        int32_t fallback) {
  const std::string* value = olmdesc_lookup(block, general, key);
  if (!value) return fallback;
  int errval = 0;
  int32_t number = num_str2long(value->c_str(), nullptr, &errval);
  if (errval == 0) return number;
  libmsg_printf("WARNING: Failed to convert header value %s = %s\n", key, value->c_str());
  libmsg_printf("         Using %s = %d\n", key, static_cast<int>(fallback));
  return fallback;
}

}  // namespace

void olm_read_data_description(Symbol_List& block, Symbol_List* general,
                               Data_Description& description, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  description = Data_Description();
  std::vector<int32_t> dim(1, 0);
  for (size_t axis = 1; axis <= OlmMaxDimensions; ++axis) {
    std::string key = OLMKEY_DIM_PREFIX + std::to_string(axis);
    const std::string* value = olmdesc_lookup(block, general, key.c_str());
    if (!value) break;
    int errval = 0;
    int32_t size = num_str2long(value->c_str(), nullptr, &errval);
    if (errval != 0) {
      libmsg_printf("ERROR: Failed to read header value %s\n", key.c_str());
      if (perrval) *perrval = CouldNotReadDimension;
      dim.assign(1, 0);
      break;
    }
    dim.push_back(size);
  }
  dim[0] = static_cast<int32_t>(dim.size() - 1);
  dim.push_back(0);
  description.Dim = std::move(dim);

  if (const std::string* value = olmdesc_lookup(block, general, OLMKEY_DATA_TYPE)) {
    description.DataType = olm_string2datatype(value->c_str());
  }
  if (const std::string* value = olmdesc_lookup(block, general, OLMKEY_BYTE_ORDER)) {
    description.ByteOrder = olm_string2byteorder(value->c_str());
  }
  description.RasterConfiguration = olmdesc_integer(block, general, OLMKEY_RASTER_CONFIGURATION, 1);
  description.DataValueOffset = olmdesc_integer(block, general, OLMKEY_DATA_VALUE_OFFSET, 0);
}
