// OrvaInput: terminal input of the framework: editing, copying and splitting of
// the lines that users type or that options carry, and the prompt functions.
#pragma once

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
