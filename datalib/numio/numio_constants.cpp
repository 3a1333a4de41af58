// numio: the table of named constants and units (built on first lookup).
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <numbers>
#include <string_view>

#include "datalib/numio/numio.h"

namespace {

// How a row of the building sequence is inserted.
enum DPConstantKind : int {
  DPCONSTANT_SINGLE,    // one key
  DPCONSTANT_PREFIXED,  // the prefixed family of a base unit
  DPCONSTANT_SQUARES,   // the prefixed squares
  DPCONSTANT_CUBES,     // the prefixed cubes
};

// Value is given in the SI unit named by Unit, for the unprefixed unit. For squares and cubes it
// is the value before the power is taken, so the prefix factor can be raised together with it.
// Rows are replayed in array order, and a later row with an equal key overwrites the earlier one.
struct DPConstantRow {
  DPConstantKind Kind;
  const char* Key;       // key, or base unit of a family
  double Value;          // value, or base value of a family
  const char* Quantity;  // what it measures
  const char* Unit;      // SI unit of the value, or null
};

// The building sequence: single entries and unit families in insertion order.
constexpr DPConstantRow DPCONSTANT_ROWS[] = {
    {DPCONSTANT_SINGLE, "inf", 1.7976931348623157e+308, "infinity", nullptr},
    {DPCONSTANT_SINGLE, "gamma", 0.5772156649015329, "gamma number", nullptr},
    {DPCONSTANT_SINGLE, "pi", std::numbers::pi, "pi number", nullptr},
    {DPCONSTANT_SINGLE, "e", 2.718281828459045, "Euler number", nullptr},
    {DPCONSTANT_SINGLE, "rad", 1.0, "angle", "rad"},
    {DPCONSTANT_SINGLE, "mrad", 0.001, "angle", "rad"},
    {DPCONSTANT_SINGLE, "urad", 1e-06, "angle", "rad"},
    {DPCONSTANT_SINGLE, "deg", 0.017453292519943295, "angle", "rad"},
    {DPCONSTANT_SINGLE, "mdeg", 1.7453292519943296e-05, "angle", "rad"},
    {DPCONSTANT_SINGLE, "udeg", 1.7453292519943295e-08, "angle", "rad"},
    {DPCONSTANT_SINGLE, "gon", 0.015707963267948967, "angle", "rad"},
    {DPCONSTANT_SINGLE, "mgon", 1.5707963267948967e-05, "angle", "rad"},
    {DPCONSTANT_SINGLE, "ugon", 1.5707963267948965e-08, "angle", "rad"},
    {DPCONSTANT_SINGLE, "arcmin", 0.0002908882086657216, "angle", "rad"},
    {DPCONSTANT_SINGLE, "arcsec", 4.84813681109536e-06, "angle", "rad"},
    {DPCONSTANT_SINGLE, "sr", 1.0, "spherical angle", "sr"},
    {DPCONSTANT_SINGLE, "k", 1.3806505e-23, "Boltzmann constant", "J/K"},
    {DPCONSTANT_SINGLE, "me", 9.1093826e-31, "electron rest mass", "kg"},
    {DPCONSTANT_SINGLE, "mp", 1.67262171e-27, "proton rest mass", "kg"},
    {DPCONSTANT_SINGLE, "md", 3.34358335e-27, "deuteron rest mass", "kg"},
    {DPCONSTANT_SINGLE, "mn", 1.67492728e-27, "neutron rest mass", "kg"},
    {DPCONSTANT_SINGLE, "NA", 6.0221415e+23, "Avogadro number", "1/mol"},
    {DPCONSTANT_SINGLE, "re", 2.817940325e-15, "classical electron radius", "m"},
    {DPCONSTANT_SINGLE, "c", 299792458.0, "velocity of light", "m/s"},
    {DPCONSTANT_SINGLE, "ec", 1.60217653e-19, "electron charge", "C"},
    {DPCONSTANT_SINGLE, "h", 6.6260693e-34, "Planck constant", "J*s"},
    {DPCONSTANT_SINGLE, "gN", 6.6742e-11, "gravitational constant", "m3/kg/s2"},
    {DPCONSTANT_SINGLE, "ga", 9.80665, "gravitational acceleration", "m/s2"},
    {DPCONSTANT_SINGLE, "u0", 1.2566370614359173e-06, "permeability of vacuum", "H/m"},
    {DPCONSTANT_SINGLE, "e0", 8.854187817620389e-12, "permittivity of vacuum", "F/m"},
    {DPCONSTANT_PREFIXED, "C", 1.0, "electric charge", "C"},
    {DPCONSTANT_PREFIXED, "V", 1.0, "voltage", "V"},
    {DPCONSTANT_PREFIXED, "F", 1.0, "electric capacity", "F"},
    {DPCONSTANT_PREFIXED, "Ohm", 1.0, "electric resistance", "Ohm"},
    {DPCONSTANT_PREFIXED, "S", 1.0, "electric conductivity", "S"},
    {DPCONSTANT_PREFIXED, "T", 1.0, "magnetic induction", "T"},
    {DPCONSTANT_PREFIXED, "G", 0.0001, "magnetic induction", "T"},
    {DPCONSTANT_PREFIXED, "Wb", 1.0, "magnetic flux", "Wb"},
    {DPCONSTANT_PREFIXED, "H", 1.0, "magnetic inductivity", "H"},
    {DPCONSTANT_PREFIXED, "A", 1.0, "electric current", "A"},
    {DPCONSTANT_PREFIXED, "s", 1.0, "time", "s"},
    {DPCONSTANT_SINGLE, "min", 60.0, "time", "s"},
    {DPCONSTANT_SINGLE, "hr", 3600.0, "time", "s"},
    {DPCONSTANT_SINGLE, "d", 86400.0, "time", "s"},
    {DPCONSTANT_SQUARES, "s", 1.0, "time^2", "s2"},
    {DPCONSTANT_PREFIXED, "Hz", 1.0, "frequency", "1/s"},
    {DPCONSTANT_PREFIXED, "m", 1.0, "length", "m"},
    {DPCONSTANT_SINGLE, "in", 0.0254, "length", "m"},
    {DPCONSTANT_SINGLE, "ft", 0.3048, "length", "m"},
    {DPCONSTANT_SINGLE, "yd", 0.9144, "length", "m"},
    {DPCONSTANT_SINGLE, "mile", 1609.344, "length", "m"},
    {DPCONSTANT_SINGLE, "sm", 1852.0, "length", "m"},
    {DPCONSTANT_SINGLE, "nmi", 1852.0, "length", "m"},
    {DPCONSTANT_SINGLE, "NM", 1852.0, "length", "m"},
    {DPCONSTANT_SINGLE, "Ao", 1e-10, "length", "m"},
    {DPCONSTANT_SINGLE, "kn", 0.5144444444444445, "speed", "m/s"},
    {DPCONSTANT_SQUARES, "m", 1.0, "area", "m2"},
    {DPCONSTANT_SINGLE, "b", 1e-28, "area", "m2"},
    {DPCONSTANT_SINGLE, "a", 100.0, "area", "m2"},
    {DPCONSTANT_SINGLE, "ha", 10000.0, "area", "m2"},
    {DPCONSTANT_CUBES, "m", 1.0, "volume", "m3"},
    {DPCONSTANT_PREFIXED, "l", 0.001, "volume", "m3"},
    {DPCONSTANT_PREFIXED, "g", 0.001, "mass", "kg"},
    {DPCONSTANT_SINGLE, "lb", 0.45359237, "mass", "kg"},
    {DPCONSTANT_SINGLE, "oz", 0.0283495, "mass", "kg"},
    {DPCONSTANT_SINGLE, "amu", 1.66053886e-27, "mass", "kg"},
    {DPCONSTANT_PREFIXED, "mol", 1.0, "molecular amount", "mol"},
    {DPCONSTANT_PREFIXED, "J", 1.0, "energy", "J"},
    {DPCONSTANT_PREFIXED, "eV", 1.60217653e-19, "energy", "J"},
    {DPCONSTANT_PREFIXED, "cal", 4.1868, "energy", "J"},
    {DPCONSTANT_SINGLE, "erg", 1e-07, "energy", "J"},
    {DPCONSTANT_SINGLE, "K", 1.0, "temperature", "K"},
    {DPCONSTANT_SINGLE, "mK", 0.001, "temperature", "K"},
    {DPCONSTANT_SINGLE, "uK", 1e-06, "temperature", "K"},
    {DPCONSTANT_SINGLE, "degK", 1.0, "temperature", "K"},
    {DPCONSTANT_SINGLE, "degC", 1.0, "temperature", "K"},
    {DPCONSTANT_SINGLE, "degF", 0.5555555555555556, "temperature", "K"},
    {DPCONSTANT_PREFIXED, "W", 1.0, "power", "W"},
    {DPCONSTANT_PREFIXED, "N", 1.0, "force", "N"},
    {DPCONSTANT_SINGLE, "p", 0.00980665, "force", "N"},
    {DPCONSTANT_SINGLE, "lbf", 4.4482216152605, "force", "N"},
    {DPCONSTANT_SINGLE, "pdl", 0.138255, "force", "N"},
    {DPCONSTANT_SINGLE, "dyn", 1e-05, "force", "N"},
    {DPCONSTANT_PREFIXED, "Pa", 1.0, "pressure", "Pa"},
    {DPCONSTANT_PREFIXED, "bar", 100000.0, "pressure", "Pa"},
    {DPCONSTANT_SINGLE, "atm", 101325.0, "physical atmospheric pressure", "Pa"},
    {DPCONSTANT_SINGLE, "at", 98066.5, "technical atmospheric pressure", "Pa"},
    {DPCONSTANT_SINGLE, "psi", 6894.757293168361, "pressure", "Pa"},
    {DPCONSTANT_SINGLE, "Torr", 133.3224, "pressure", "Pa"},
    {DPCONSTANT_SINGLE, "Byte", 1.0, "Byte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "kByte", 1000.0, "KiloByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "MByte", 1000000.0, "MegaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "GByte", 1000000000.0, "GigaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "TByte", 1000000000000.0, "TeraByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "PByte", 1000000000000000.0, "PetaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "EByte", 1e+18, "ExaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "ZByte", 1e+21, "ZettaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "YByte", 1e+24, "YottaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "KiByte", 1024.0, "KibiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "MiByte", 1048576.0, "MebiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "GiByte", 1073741824.0, "GibiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "TiByte", 1099511627776.0, "TebiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "PiByte", 1125899906842624.0, "PebiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "EiByte", 1.152921504606847e+18, "ExbiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "ZiByte", 1.1805916207174113e+21, "ZebiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "YiByte", 1.2089258196146292e+24, "YobiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "B", 1.0, "Byte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "kB", 1000.0, "KiloByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "MB", 1000000.0, "MegaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "GB", 1000000000.0, "GigaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "TB", 1000000000000.0, "TeraByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "PB", 1000000000000000.0, "PetaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "EB", 1e+18, "ExaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "ZB", 1e+21, "ZettaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "YB", 1e+24, "YottaByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "KiB", 1024.0, "KibiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "MiB", 1048576.0, "MebiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "GiB", 1073741824.0, "GibiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "TiB", 1099511627776.0, "TebiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "PiB", 1125899906842624.0, "PebiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "EiB", 1.152921504606847e+18, "ExbiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "ZiB", 1.1805916207174113e+21, "ZebiByte (digital information)", "Byte"},
    {DPCONSTANT_SINGLE, "YiB", 1.2089258196146292e+24, "YobiByte (digital information)", "Byte"},
};

// One symbol with the power of ten it stands for. An empty Symbol with factor 1 makes the plain
// base unit a member of its own family.
struct DPConstantPrefix {
  const char* Symbol;
  double Factor;
};

// Decimal prefixes used for the unit families, the base unit itself (no prefix) in the middle.
// There is no deca prefix.
constexpr DPConstantPrefix DPCONSTANT_PREFIXES[] = {
    {"Y", 1e24}, {"Z", 1e21},  {"E", 1e18},  {"P", 1e15},  {"T", 1e12},  {"G", 1e9},   {"M", 1e6},
    {"k", 1e3},  {"h", 1e2},   {"", 1.0},    {"d", 1e-1},  {"c", 1e-2},  {"m", 1e-3},  {"u", 1e-6},
    {"n", 1e-9}, {"p", 1e-12}, {"f", 1e-15}, {"a", 1e-18}, {"z", 1e-21}, {"y", 1e-24},
};

// Longest base unit name of a prefixed family, and of a square or cube family.
constexpr size_t DPCONSTANT_MAX_BASE = 64;
// One less than the limit for plain families, because the appended "2" or "3" takes one character:
// 63 + 1 = 64.
constexpr size_t DPCONSTANT_MAX_BASE23 = 63;

// Entries ordered by key in descending byte order.
using DPConstantTable = std::map<std::string, DPConstant, std::greater<>>;

// The one table shared by insertion, lookup, printing and clearing. Map nodes do not move when
// other keys are added, so pointers to entries handed out to callers stay valid until
// dpconstant_free clears the table.
struct DPConstantState {
  DPConstantTable Table;
  // Becomes true only after every row has been inserted. Entries added by hand do not set it, so
  // the first lookup still runs the full build.
  bool Built = false;
  size_t MaxKeyLen = 0;  // length of the longest key, bounds the prefix search
};

// A function-local static is constructed on the first call, so the table is usable even from the
// initializers of other static objects.
DPConstantState& dpconstant_state() {
  static DPConstantState state;
  return state;
}

// Inserts the family of `Baseunit`: every prefix (except those for which `skip` is true), the
// suffix appended, the value (Basevalue * factor) raised to `power`.
int dpconstant_insert_family(const char* Quantity, const char* Unit, const char* Baseunit,
                             double Basevalue, const char* suffix, int power, size_t maxlen,
                             const char* skip) {
  // The length is checked before anything is inserted, so a null or overlong base unit leaves the
  // table unchanged.
  if (Baseunit == nullptr || std::strlen(Baseunit) > maxlen) return -1;
  for (const DPConstantPrefix& prefix : DPCONSTANT_PREFIXES) {
    // Leaves out the one prefix equal to `skip`; a null `skip` keeps all of them.
    if (skip != nullptr && std::strcmp(prefix.Symbol, skip) == 0) continue;
    std::string key = std::string(prefix.Symbol) + Baseunit + suffix;
    // The prefix factor is applied before the power, since the prefix belongs to the unit being
    // squared or cubed. For "cm2", v = 1.0 * 0.01 and the value is 0.01 * 0.01 = 1e-4; for "cm3"
    // it is 1e-6. Any power other than 2 or 3 leaves v as it is.
    const double v = Basevalue * prefix.Factor;
    double value = v;
    if (power == 2) value = v * v;
    if (power == 3) value = v * v * v;
    // Stops at the first failure. Members inserted before it stay in the table.
    if (dpconstant_insert(Quantity, Unit, key.c_str(), value, nullptr) != 0) return -1;
  }
  return 0;
}

// Prints one entry as found by a lookup.
void dpconstant_print_found(const DPConstant& c) {
  // Fifteen significant digits, more than the listing in dpconstant_print shows: "psi" appears
  // here as 6894.75729316836 and there as 6894.76.
  std::printf("  %s = %.15g", c.Key.c_str(), c.Value);
  if (!c.Unit.empty()) std::printf(" %s", c.Unit.c_str());
  if (!c.Quantity.empty()) std::printf(" (%s)", c.Quantity.c_str());
  std::printf("\n");
}

constexpr const char* DPCONSTANT_SEPARATOR =
    "-       -       -       -       -       -       -       -";

}  // namespace

// Adds an entry or overwrites the one with the same key, and returns 0 or -1. To replace a
// built-in constant, insert after the table has been built: the build writes its own rows over
// equal keys, while entries with other keys survive it.
int dpconstant_insert(const char* Quantity, const char* Unit, const char* Key, double Value,
                      const DPConstant** pdpconstant) {
  // Cleared first, so the early return for a bad key leaves the caller with null and not a stale
  // pointer.
  if (pdpconstant != nullptr) *pdpconstant = nullptr;
  // Empty keys are refused, so a lookup of an empty text finds nothing.
  if (Key == nullptr || Key[0] == '\0') return -1;
  DPConstantState& s = dpconstant_state();
  try {
    // operator[] creates a missing entry or returns the existing one. On a duplicate the entry is
    // changed in place, so pointers obtained earlier see the new value.
    DPConstant& c = s.Table[Key];
    c.Key = Key;
    c.Value = Value;
    // The texts are kept only if the debug level is above 0 at the moment of insertion. Raising
    // the level later does not bring them back; the table must be freed and built again. The
    // printing functions therefore test for empty strings. The null tests are needed too, as a
    // std::string cannot be assigned from a null pointer.
    const bool keep = numio_debug_level() > 0;
    c.Quantity = (keep && Quantity != nullptr) ? Quantity : "";
    c.Unit = (keep && Unit != nullptr) ? Unit : "";
    // Must follow every insertion: a key longer than MaxKeyLen would never be tried by the prefix
    // search. The length only grows here and returns to 0 in dpconstant_free.
    s.MaxKeyLen = std::max(s.MaxKeyLen, c.Key.size());
    if (pdpconstant != nullptr) *pdpconstant = &c;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

// Inserts 20 keys, one for each entry of the prefix table. Basevalue converts the unprefixed unit:
// with "G" at 0.0001, "kG" becomes 0.0001 * 1000 = 0.1 T.
int dpconstant_insert_unit(const char* Quantity, const char* Unit, const char* Baseunit,
                           double Basevalue) {
  return dpconstant_insert_family(Quantity, Unit, Baseunit, Basevalue, "", 1, DPCONSTANT_MAX_BASE,
                                  nullptr);
}

// Basevalue is that of the unsquared unit. The "z" prefix is left out, which gives 19 keys; there
// is no "zm2", so a prefix search on that text ends at "zm".
int dpconstant_insert_unit2(const char* Quantity, const char* Unit, const char* Baseunit,
                            double Basevalue) {
  return dpconstant_insert_family(Quantity, Unit, Baseunit, Basevalue, "2", 2,
                                  DPCONSTANT_MAX_BASE23, "z");
}

// Like the squares, but with all 20 prefixes. Basevalue is that of the unit before cubing.
int dpconstant_insert_unit3(const char* Quantity, const char* Unit, const char* Baseunit,
                            double Basevalue) {
  return dpconstant_insert_family(Quantity, Unit, Baseunit, Basevalue, "3", 3,
                                  DPCONSTANT_MAX_BASE23, nullptr);
}

// Can be run again without creating duplicates, since equal keys are overwritten; this also resets
// built-in keys that a caller had changed.
int dpconstant_init() {
  for (const DPConstantRow& row : DPCONSTANT_ROWS) {
    int rc = 0;
    // Each kind goes to its own insert function. A new kind needs a case here, otherwise rc stays
    // 0 and its rows are skipped without an error.
    switch (row.Kind) {
      case DPCONSTANT_SINGLE:
        rc = dpconstant_insert(row.Quantity, row.Unit, row.Key, row.Value, nullptr);
        break;
      case DPCONSTANT_PREFIXED:
        rc = dpconstant_insert_unit(row.Quantity, row.Unit, row.Key, row.Value);
        break;
      case DPCONSTANT_SQUARES:
        rc = dpconstant_insert_unit2(row.Quantity, row.Unit, row.Key, row.Value);
        break;
      case DPCONSTANT_CUBES:
        rc = dpconstant_insert_unit3(row.Quantity, row.Unit, row.Key, row.Value);
        break;
    }
    // Leaves Built false, so the next lookup starts the build again from the first row. Rows
    // already inserted remain.
    if (rc != 0) return -1;
  }
  dpconstant_state().Built = true;
  if (numio_debug_level() > 1) dpconstant_print(stdout, 1, 0);
  return 0;
}

// Mode 0 wants the whole text to be a key; any other mode accepts the longest key the text starts
// with. The entry returned belongs to the table. After a prefix match its Key length tells the
// caller how much of the text was used.
int dpconstant_search(const char* Key, const DPConstant** pdpconstant, int mode) {
  if (pdpconstant != nullptr) *pdpconstant = nullptr;
  DPConstantState& s = dpconstant_state();
  // The result of the build is not examined: after a failed build the search goes on with the rows
  // that were inserted.
  if (!s.Built) dpconstant_init();
  if (Key == nullptr) return -1;
  const DPConstant* found = nullptr;
  if (mode == 0) {
    // std::greater<> compares strings with string views directly, so the lookup needs no temporary
    // std::string.
    auto it = s.Table.find(std::string_view(Key));
    if (it != s.Table.end()) found = &it->second;
  } else {
    // The longest key the text begins with: try the text's leading parts from the longest
    // possible key length downwards.
    size_t n = 0;
    while (n < s.MaxKeyLen && Key[n] != '\0') ++n;
    // Going from long to short makes "kmol" win over "km" and "k". With the built-in keys the
    // longest has 6 characters, so "kmol*K/s" is tried as "kmol*K", "kmol*" and then "kmol", which
    // matches. An empty text gives n = 0 and skips the loop.
    for (; n > 0 && found == nullptr; --n) {
      // The view covers just the first n characters, so the text needs no copy and no terminator
      // at that place.
      auto it = s.Table.find(std::string_view(Key, n));
      if (it != s.Table.end()) found = &it->second;
    }
  }
  if (found == nullptr) return -1;
  if (numio_debug_level() > 0) dpconstant_print_found(*found);
  if (pdpconstant != nullptr) *pdpconstant = found;
  return 0;
}

// Lists what is in the table now and does not trigger the build, so before the first lookup only
// entries inserted by hand appear. The level serves just as an on/off switch; `verbose` chooses
// between one line and a block per entry.
void dpconstant_print(FILE* out, int level, int verbose) {
  if (out == nullptr || level <= 0) return;
  const DPConstantTable& table = dpconstant_state().Table;
  // Map order is descending by bytes, so in ASCII keys starting with lowercase letters come before
  // those starting with uppercase ones. "Previous" and "Next" below refer to this order, not to
  // the order of insertion.
  for (auto it = table.begin(); it != table.end(); ++it) {
    const DPConstant& c = it->second;
    if (!verbose) {
      std::fprintf(out, "   '%s' = %lg", c.Key.c_str(), c.Value);
      if (!c.Unit.empty()) std::fprintf(out, " %s", c.Unit.c_str());
      if (!c.Quantity.empty()) std::fprintf(out, " (%s)", c.Quantity.c_str());
      std::fprintf(out, "\n");
      continue;
    }
    std::fprintf(out, "   %s\n", DPCONSTANT_SEPARATOR);
    std::fprintf(out, "   Key               = %s\n", c.Key.c_str());
    std::fprintf(out, "   Value             = %lg\n", c.Value);
    if (!c.Quantity.empty()) std::fprintf(out, "   Quantity       = %s\n", c.Quantity.c_str());
    if (!c.Unit.empty()) std::fprintf(out, "   Unit           = %s\n", c.Unit.c_str());
    // The first and last entries need their own texts, because stepping before begin() or
    // dereferencing end() is undefined.
    std::fprintf(out, "   Previous Key      = %s\n",
                 it == table.begin() ? "(no previous dpconstant)" : std::prev(it)->first.c_str());
    std::fprintf(
        out, "   Next Key          = %s\n",
        std::next(it) == table.end() ? "(no next dpconstant)" : std::next(it)->first.c_str());
  }
  // Each block opens with a separator, so this one closes the last block.
  if (verbose) std::fprintf(out, "   %s\n", DPCONSTANT_SEPARATOR);
}

// Counts without building: the result is 0 before the first lookup unless something was inserted
// by hand.
int dpconstant_count() {
  return static_cast<int>(dpconstant_state().Table.size());
}

// Destroys all entries, including those added by callers, and every entry pointer handed out
// before becomes invalid.
void dpconstant_free() {
  DPConstantState& s = dpconstant_state();
  s.Table.clear();
  // Makes the next lookup build the table again, using the debug level in force at that time.
  s.Built = false;
  s.MaxKeyLen = 0;
}
