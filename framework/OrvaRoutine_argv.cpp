// OrvaRoutine: the framework's standard prompting for the files and image
// numbers of the image blocks at program start.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "datalib/filename.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaLive.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaRoutine.h"

namespace {

// Collects the file names and image numbers of a run's blocks from the command line or by prompts,
// opening the inputs on the way so that later prompts can offer values found in the files.
// ArgvBlocks goes through input names, output name, image numbers and finally the output dummy and
// dimensions, whose examples come from headers prepared in ihb. Answers are kept in ib, while num
// carries the current image number of each block to the header calls. The first failing step ends
// the sequence with its status.
constexpr const char* ORVAROUTINE_DEFAULT_INPUT = "input.olm";
constexpr const char* ORVAROUTINE_DEFAULT_OUTPUT = "output.olm";
constexpr const char* ORVAROUTINE_COMPRESSED_EXTENSION = ".gz";
constexpr size_t ORVAROUTINE_PROMPT_LEN = 128;

// Default output name made from the name of input 1: without directory,
// without a final ".gz" and without its extension, followed by extension.
void orvaroutine_output_name(const char* input, const char* extension, char (&name)[IO_len]) {
  char base[IO_len];
  // A name that cannot be split counts as empty, so the result may be the extension alone.
  if (!filename_name(base, sizeof base, input)) base[0] = '\0';
  const size_t gzlen = strlen(ORVAROUTINE_COMPRESSED_EXTENSION);
  const size_t len = strlen(base);
  // Removed before filename_body runs, so that the extension in front is stripped too: "a.olm.gz"
  // becomes "a.olm" and then "a". The length test keeps the comparison from starting before base.
  if (len >= gzlen && strcmp(base + len - gzlen, ORVAROUTINE_COMPRESSED_EXTENSION) == 0)
    base[len - gzlen] = '\0';
  char body[IO_len];
  if (!filename_body(body, sizeof body, base)) body[0] = '\0';
  std::snprintf(name, sizeof name, "%s%s", body, extension);
}

}  // namespace

void ArgvBlocks(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk ihb[], OrvaImageFunction InitFunction,
                const char* Extension, int block_1st, int block_lst, int& status) {
  status = Success;
  SetOrvaError(OrvaRoutineVersion(), "ArgvBlocks", nullptr);
  // Block 0 is the output, so inputs start at 1 even when block_1st is lower.
  const int first = std::max(1, block_1st);
  const int last = block_lst;
  const bool output = block_1st < 1;

  // Current image numbers; every block of the run has an entry, because the
  // key substitution may look at any of them.
  const size_t count = static_cast<size_t>(std::max({last, first, pcb->ImgBlkLen - 1}) + 1);
  // With last = 2, first = 1 and ImgBlkLen = 4 the count is 4, covering blocks 0 to 3. Entries
  // without an image block stay at image number 1.
  std::vector<int32_t> num;
  try {
    num.assign(count, 1);
  } catch (const std::bad_alloc&) {
    printf("ERROR: Failed to allocate %lu bytes\n",
           static_cast<unsigned long>(count * sizeof(int32_t)));
    exit(-1);
  }
  for (size_t k = 0; k < count && static_cast<int>(k) < pcb->ImgBlkLen; k++) num[k] = ib[k].First.V;

  char prompt[ORVAROUTINE_PROMPT_LEN];
  int32_t lowest = 1;
  for (int k = first; k <= last; k++) {
    ImgBlk& b = ib[k];
    if (!b.OpenMode.I) b.OpenMode = {IO_Old | IO_FileProtect, 1};
    std::snprintf(prompt, sizeof prompt, "Input sequence %d", k);
    // Each further input offers the name of the block before it as its default, which suits
    // several sequences from one file.
    argv_filename(pcb, prompt, ib, k, k == 1 ? ORVAROUTINE_DEFAULT_INPUT : ib[k - 1].Name.V,
                  status);
    if (status != Success) return;
    orva_live_argv(pcb, ib, k, false);
    OpenImageFile(pcb, ib, k, b.Name.V, b.FFirst.V, IO_Old | IO_FileProtect, status);
    if (status != Success) return;
    orva_live_argv(pcb, ib, k, true);
    int32_t lo = 1;
    int32_t hi = 0;
    SearchMinMaxImage(pcb, ib, k, &lo, &hi, status);
    if (status != Success) return;
    // Only the value is filled in and the flag stays 0, so the number found in the file acts as a
    // default and not as a user's choice.
    if (!b.First.I) b.First.V = lo;
    if (!b.Last.I) b.Last.V = hi;
    num[k] = b.First.V;
    lowest = lo;
  }

  if (output) {
    ImgBlk& o = ib[0];
    if (!o.OpenMode.I) o.OpenMode = {IO_ImageProtect, 1};
    char name[IO_len];
    // A name already set comes first, then one derived from input 1, then the fixed default. The
    // test on last makes sure that input 1 belongs to this call.
    if (o.Name.I)
      std::snprintf(name, sizeof name, "%s", o.Name.V);
    else if (Extension && last >= 1)
      orvaroutine_output_name(ib[1].Name.V, Extension, name);
    else
      std::snprintf(name, sizeof name, "%s", ORVAROUTINE_DEFAULT_OUTPUT);
    argv_filename(pcb, "Output sequence", ib, 0, name, status);
    if (status != Success) return;
  }

  bool input_read = false;
  if (first == 1 && last >= 1) {
    ImgBlk& b = ib[1];
    argv_long(pcb, "First image of input sequence 1", &b.First, b.First.V, status);
    if (status != Success) return;
    // A first image that ends the command line is also the last one.
    const bool ends_line = pcb->parg_no && *pcb->parg_no == pcb->argc - 1;
    orva_live_argv_last(pcb, b.Last);
    argv_long(pcb, "Last image of input sequence 1", &b.Last, ends_line ? b.First.V : b.Last.V,
              status);
    if (status != Success) return;
    argv_long(pcb, "Increment of input sequence 1", &b.Inc, 1, status);
    if (status != Success) return;
    // The answer may differ from the number stored earlier, and ReadImageHeader takes its image
    // number from num.
    num[1] = b.First.V;
    ReadImageHeader(pcb, ib, 1, num.data(), ihb, status);
    if (status != Success) return;
    input_read = true;
  }

  // Input 1 has had its whole range asked above; the others need only a first image.
  for (int k = std::max(first, 2); k <= last; k++) {
    std::snprintf(prompt, sizeof prompt, "First image of input sequence %d", k);
    argv_long(pcb, prompt, &ib[k].First, ib[k].First.V, status);
    if (status != Success) return;
    num[k] = ib[k].First.V;
  }

  if (output) {
    ImgBlk& o = ib[0];
    num[0] = o.First.I ? o.First.V : lowest;
    // Must come before the prompts below, which quote Dummy and Dim of ihb[0]. The header of input
    // 1 serves as the model only if it was really read.
    NewImageHeader(pcb, ib, 0, num.data(), ihb, input_read ? &ihb[1] : nullptr, InitFunction,
                   status);
    if (status != Success) return;
    std::snprintf(prompt, sizeof prompt, "Output dummy, e.g. %g",
                  static_cast<double>(ihb[0].Dummy.V));
    argv_flexp(pcb, prompt, &o.Dummy, "", status);
    if (status != Success) return;
    for (int k = 1; k < 3; k++) {
      std::snprintf(prompt, sizeof prompt, "Output dimension %d, e.g. %ld", k,
                    static_cast<long>(ihb[0].Dim[k]));
      argv_lvexp(pcb, prompt, &o.Dim[k], "", status);
      if (status != Success) return;
    }
  }

  // The inputs were open only for the image search and the header of input 1, so they are closed
  // again once the prompts are done.
  for (int k = first; k <= last; k++) {
    CloseImageFile(pcb, ib, k, status);
    if (status != Success) return;
  }
}

void ArgvFilenames(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk ihb[], int block_1st, int block_lst,
                   int& status) {
  ArgvBlocks(pcb, ib, ihb, nullptr, nullptr, block_1st, block_lst, status);
}
