// olmio: names of the library's error values.
#include <cstdio>

#include "datalib/olmio/olmio.h"

namespace {

// Names of the error values -1 to 56, indexed by value + 1 (11 has none).
constexpr const char* OLMIO_ERROR_NAMES[] = {
    "RoutineFailed",
    "RoutineSucceeded",
    "CouldNotMallocMemory",
    "CouldNotFreeHeaders",
    "CouldNotGetBinaryArray",
    "NoMoreStreamsAvailable",
    "InvalidStream",
    "CouldNotOpenFile",
    "EndOfFileDetected",
    "CompressionError",
    "CouldNotFindHeader",
    "CouldNotFindSymbol",
    nullptr,
    "BadDataBlock",
    "CouldNotFindKeyword",
    "WriteDataError",
    "ReadDataError",
    "NoFileOpen",
    "NotQERNDataFile",
    "NoDataBlocksFound",
    "BlockIDDuplicaton",
    "ExternalData",
    "FileIsNotWritable",
    "FileIsNotOpened",
    "IncompatibleOpeningModes",
    "CouldNotCloseFile",
    "CouldNotCloseBlock",
    "CouldNotInsertChain",
    "CouldNotInsertBlock",
    "CouldNotInsertSymbol",
    "MissingKeyDefinition",
    "GeneralBlockNotFirst",
    "ErrorCreatingGeneralBlock",
    "ErrorReadingGeneralBlock",
    "ErrorLocatingBlocks",
    "CouldNotSetBuffer",
    "NumberConversionFailed",
    "DataConversionFailed",
    "DataBufferTooSmall",
    "MissingArrayDimensions",
    "NotNdData",
    "Not2dData",
    "CouldNotWriteDimension",
    "CouldNotReadDimension",
    "CouldNotWriteBinary",
    "CannotReOpenGeneralBlock",
    "CannotOpenAsBslFile",
    "CouldNotInsertElement",
    "CouldNotDeleteString",
    "CouldNotFindHeaderKey",
    "CouldNotCreateHeader",
    "CouldNotReadGeneralHeader",
    "CouldNotReadHeader",
    "CouldNotFindStatParamKey",
    "CouldNotUpdateChainInfo",
    "CouldNotUpdateFileInfo",
    "NoKeyGiven",
    "FileLockedByAnotherWriter",
};
// Counted from the table itself, 58 entries for the values -1 to 56, so the bound in
// olm_report_data_error follows when a name is appended.
constexpr int OLMIO_NERRORS = sizeof(OLMIO_ERROR_NAMES) / sizeof(OLMIO_ERROR_NAMES[0]);

}  // namespace

// Gives the text of an error value with a line feed before and after it. A value with a table
// entry yields its name; the unnamed 11 and values outside the table yield a generic label with
// the number.
std::string olm_report_data_error(int ErrorValue) {
  char buffer[512];
  const char* name = nullptr;
  // The shift by one makes room for -1 at index 0: value 6 reads entry 7, CouldNotOpenFile, while
  // 57 would need entry 58 and keeps the null name.
  if (ErrorValue >= -1 && ErrorValue + 1 < OLMIO_NERRORS) name = OLMIO_ERROR_NAMES[ErrorValue + 1];
  if (name) {
    std::snprintf(buffer, sizeof(buffer), "\n%s\n", name);
  } else {
    // The number is kept in the text so that the caller can still tell which value it was, as in
    // "UnknownErrorValue : 11".
    std::snprintf(buffer, sizeof(buffer), "\n%s : %d\n", "UnknownErrorValue", ErrorValue);
  }
  // The return type copies the local buffer into a string before it goes out of scope.
  return buffer;
}
