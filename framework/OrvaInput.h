// OrvaInput: terminal input of the framework: editing, copying and splitting of
// the lines that users type or that options carry, and the prompt functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Flags of EditLine; they are combined by addition.
constexpr int ORVAINPUT_EDIT_NOWHITE = 1;     // remove every white-space character (implies TRIM)
constexpr int ORVAINPUT_EDIT_TRIM = 2;        // remove leading and trailing white space
constexpr int ORVAINPUT_EDIT_UPPER = 4;       // upper case (unless LOWER is given)
constexpr int ORVAINPUT_EDIT_LOWER = 8;       // lower case
constexpr int ORVAINPUT_EDIT_UNCOMMENT = 16;  // cut the text at the first "#"
// Combinations used by the framework: prompt answers, flags, expressions.
constexpr int ORVAINPUT_EDIT_PROMPT = 18;
constexpr int ORVAINPUT_EDIT_FLAG = 24;
constexpr int ORVAINPUT_EDIT_EXPRESSION = 17;

// ---- line editing ---------------------------------------------------------

// Edits the zero-terminated text str in place and returns it (null for an
// absent str). Every tab becomes a blank. Flag 16 cuts the text at the first
// "#". Flag 1 removes every white-space character; without it every run of
// white space that follows a character becomes one blank. Flag 2 (implied by
// flag 1) removes leading and trailing white space. Flag 8 converts to lower
// case, otherwise flag 4 to upper case. The result starts at str and is never
// longer than the input. Cannot fail.
char* EditLine(int EditFlag, char* str);

// Copies s1 into sout, a buffer of len bytes: at most len - 1 characters and a
// terminator (len 1 gives the empty text; len <= 0 writes nothing). conversion
// < 0 converts to lower case, > 0 to upper case, 0 keeps the case. An absent
// s1 gives the empty text. Returns sout (null when sout is absent or len <= 0).
// s1 may lie inside sout.
char* CopyLine(const char* s1, char* sout, int len, int conversion);

// Split s1 at the last (…FR) or first (…FL) occurrence of s2 and copy the part
// right (Right…) or left (Left…) of it into sout, a buffer of len bytes (at most
// len - 1 characters and a terminator; nothing for len <= 0; s1 may lie inside
// sout). They return the position of the occurrence in s1, or null when s2
// does not occur or is empty (absent texts count as empty); then RightFR and
// LeftFL copy all of s1 and LeftFR and RightFL give the empty text.
const char* RightFR(const char* s1, const char* s2, char* sout, int len);
const char* LeftFR(const char* s1, const char* s2, char* sout, int len);
const char* RightFL(const char* s1, const char* s2, char* sout, int len);
const char* LeftFL(const char* s1, const char* s2, char* sout, int len);

// ---- prompts --------------------------------------------------------------

// "OrvaInput V<version> <date>".
const char* OrvaInputVersion();

// Prompt: prints "<Prompt> ", with Flag != 0 the default "[<DefVal>] ", then ": " on standard
// output and reads one line (at most 1023 characters kept, the rest of a longer line is
// dropped) from Fptr; the end of the input reads as an empty answer. Status: Abort
// (AbortCheck), SkipInput (SkipCheck), NoDefault (empty answer without default), the
// evaluation status of an answer that is not a valid expression (Value unchanged), Success.
// The answer is edited with ORVAINPUT_EDIT_PROMPT before it is converted.
int GetInteger(FILE* Fptr, int* Value, int Flag, const char* Prompt, int DefVal);
int GetLong(FILE* Fptr, int32_t* Value, int Flag, const char* Prompt, int32_t DefVal);
int GetReal(FILE* Fptr, float* Value, int Flag, const char* Prompt, float DefVal);
int GetDouble(FILE* Fptr, double* Value, int Flag, const char* Prompt, double DefVal);
// Text into Value, a buffer of InputLineLength (1024) bytes: at most 1023 characters. NullCheck
// answers give the empty text; an empty answer with the default "..." gives SkipInput.
int GetLine(FILE* Fptr, char* Value, int Flag, const char* Prompt, const char* DefVal);
// As GetLine, the text in a new string.
int GetString(FILE* Fptr, std::string& Value, int Flag, const char* Prompt, const char* DefVal);

// Answer checks on the raw answer s (null gives 0).
// Abort: the character 4 anywhere, or "$exi", "$eod" or two backslashes within the first four
// characters, in any case.
int AbortCheck(const char* s);
// Skip: "..." alone (a control character such as the newline may follow).
int SkipCheck(const char* s);
// Empty text: "$nul" or "$nix" within the first four characters, in any case.
int NullCheck(const char* s);
// Default: the (edited) answer is empty.
int DefaultCheck(const char* s);
