// The catalogue as data: rows of names, classes, argument counts and the
// type sets of the overloads, expanded once into the entries. The names of
// the conversions are written as they are registered and read back into
// kinds, so a name and its types cannot disagree.
#include "functions/IntrinsicCatalogue.h"

#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codegen/CmdFactory.h"
#include "functions/IntrinsicArith.h"
#include "functions/IntrinsicCompare.h"
#include "functions/IntrinsicConversion.h"
#include "functions/IntrinsicDateTime.h"
#include "functions/IntrinsicSelection.h"
#include "functions/IntrinsicString.h"
#include "functions/IntrinsicText.h"

namespace KwKesto {

namespace {

using Maker = FunctionIntrinsic* (*)(const IntrinsicEntry&);

// Read in both directions, by kindOf and spellingOf, so each text and each kind may appear only
// once; with a duplicate the first row would win. The literal kinds have no row because no
// function name contains them.
struct Spelling {
    const char* text;
    uint32_t kind;
};

// The types as the standard functions' names spell them.
constexpr Spelling spellings[] = {
    {"usint", kindUsint}, {"uint", kindUint},   {"udint", kindUdint}, {"ulint", kindUlint}, {"sint", kindSint},
    {"int", kindInt},     {"dint", kindDint},   {"lint", kindLint},   {"real", kindReal},   {"lreal", kindLreal},
    {"bool", kindBool},   {"byte", kindByte},   {"word", kindWord},   {"dword", kindDword}, {"lword", kindLword},
    {"time", kindTime},   {"ltime", kindLtime}, {"dt", kindDt},       {"ldt", kindLdt},     {"tod", kindTod},
    {"ltod", kindLtod},   {"date", kindDate},   {"ldate", kindLdate}, {"char", kindChar},   {"wchar", kindWchar},
    {"string", kindString}, {"wstring", kindWstring},
};

// Matches the whole text, lower case as in the table. A misspelt type in one of the tables below
// therefore throws while the catalogue is built, instead of registering a function with a wrong
// type.
uint32_t kindOf(std::string_view text) {
    for (const Spelling& s : spellings)
        if (text == s.text)
            return s.kind;
    throw std::logic_error("intrinsic catalogue: unknown type " + std::string(text));
}

// The reverse lookup, used to compose the trunc and BCD names. It throws for kinds without a row,
// such as kindIntegerLiteral, so only spelled kinds may be used in those loops.
const char* spellingOf(uint32_t kind) {
    for (const Spelling& s : spellings)
        if (s.kind == kind)
            return s.text;
    throw std::logic_error("intrinsic catalogue: unnamed kind");
}

// Group 1: one class each, no overloads.
struct Single {
    const char* name;
    // -1 stands for an open number of arguments.
    int32_t parameterCount;
    Maker make;
};

constexpr Single singles[] = {
    {"sel", 3, &makeIntrinsic<FunctionIntrinsicSel>},
    {"mux", -1, &makeIntrinsic<FunctionIntrinsicMux>},
    {"min", -1, &makeIntrinsic<FunctionIntrinsicMin>},
    {"max", -1, &makeIntrinsic<FunctionIntrinsicMax>},
    {"limit", 3, &makeIntrinsic<FunctionIntrinsicLimit>},
    {"len", 1, &makeIntrinsic<FunctionIntrinsicLen>},
    {"mid", 3, &makeIntrinsic<FunctionIntrinsicMid>},
    {"concat", -1, &makeIntrinsic<FunctionIntrinsicConcat>},
    {"left", 2, &makeIntrinsic<FunctionIntrinsicLeft>},
    {"right", 2, &makeIntrinsic<FunctionIntrinsicRight>},
    {"concat_date_tod", 2, &makeIntrinsic<FunctionIntrinsicConcatDateTod>},
    {"concat_date_ltod", 2, &makeIntrinsic<FunctionIntrinsicConcatDateLtod>},
    {"concat_date", 3, &makeIntrinsic<FunctionIntrinsicConcatDate>},
    {"concat_tod", 4, &makeIntrinsic<FunctionIntrinsicConcatTod>},
    {"concat_ltod", 4, &makeIntrinsic<FunctionIntrinsicConcatLtod>},
    {"concat_dt", 7, &makeIntrinsic<FunctionIntrinsicConcatDt>},
    {"concat_ldt", 7, &makeIntrinsic<FunctionIntrinsicConcatLdt>},
    {"split_date", 4, &makeIntrinsic<FunctionIntrinsicSplitDate>},
    {"split_tod", 5, &makeIntrinsic<FunctionIntrinsicSplitTod>},
    {"split_ltod", 5, &makeIntrinsic<FunctionIntrinsicSplitLtod>},
    {"split_dt", 8, &makeIntrinsic<FunctionIntrinsicSplitDt>},
    {"split_ldt", 8, &makeIntrinsic<FunctionIntrinsicSplitLdt>},
    {"day_of_week", 1, &makeIntrinsic<FunctionIntrinsicDayOfWeek>},
};

// Group 2: to_<type>.
constexpr const char* castTargets[] = {
    "uint", "ldt",   "wchar", "lint", "word",  "ulint", "sint",  "dword", "wstring", "ltod", "ldate", "date", "tod", "real",
    "ltime", "usint", "char", "bool", "byte", "dt",    "udint", "dint", "int",     "time", "lword", "string", "lreal",
};

// Group 3: <from>_to_<to>, per source type with its targets in order, then
// single pairs.
struct CastSource {
    const char* from;
    // Type names separated by exactly one space. A leading or doubled space would yield an empty
    // name, which kindOf rejects with an exception.
    const char* targets;
};

// Each target becomes an entry of its own: the first row gives lreal_to_real, lreal_to_sint and so
// on. A pair must not be repeated in castPairs, since nothing here filters out duplicates.
constexpr CastSource castSources[] = {
    {"lreal", "real sint int dint lint usint uint udint ulint lword"},
    {"real", "lreal sint int dint lint usint uint udint ulint dword"},
    {"lint", "lreal real sint int dint usint uint udint ulint lword dword word byte"},
    {"dint", "lreal real sint int lint usint uint udint ulint lword dword word byte"},
    {"int", "lreal real sint dint lint usint uint udint ulint lword dword word byte"},
    {"sint", "lreal real int dint lint usint uint udint ulint lword dword word byte"},
    {"ulint", "lreal real sint int dint lint usint uint udint lword dword word byte"},
    {"udint", "lreal real sint int dint lint usint uint ulint lword dword word byte"},
    {"uint", "lreal real sint int dint lint usint udint ulint lword dword word byte"},
    {"usint", "lreal real sint int dint lint uint udint ulint lword dword word byte"},
    {"lword", "sint int dint lint usint uint udint ulint bool byte word dword lreal"},
    {"dword", "sint int dint lint usint uint udint ulint bool byte word lword real"},
    {"word", "sint int dint lint usint uint udint ulint bool byte dword lword wchar"},
    {"byte", "sint int dint lint usint uint udint ulint bool word dword lword char"},
    {"bool", "sint int dint lint usint uint udint ulint byte word dword lword"},
};

// Complete names, split by castPair at "_to_"; both halves must be spellings.
constexpr const char* castPairs[] = {
    "wstring_to_string", "wstring_to_wchar", "string_to_wstring", "string_to_char", "wchar_to_char",
    "wchar_to_wstring",  "wchar_to_bool",    "wchar_to_byte",     "wchar_to_word",  "wchar_to_dword",
    "wchar_to_lword",    "char_to_wchar",    "char_to_string",    "char_to_bool",   "char_to_byte",
    "char_to_word",      "char_to_dword",    "char_to_lword",     "time_to_ltime",  "ltime_to_time",
    "date_to_ldate",     "ldate_to_date",    "tod_to_ltod",       "ltod_to_tod",    "dt_to_date",
    "dt_to_ldate",       "dt_to_tod",        "dt_to_ltod",        "dt_to_ldt",      "ldt_to_date",
    "ldt_to_ldate",      "ldt_to_tod",       "ldt_to_ltod",       "ldt_to_dt",
};

// The type sets of the overloads, each in registration order.
constexpr uint32_t integers[] = {kindSint, kindInt, kindDint, kindLint, kindUsint, kindUint, kindUdint, kindUlint};
// Also combined with integers for the BCD functions, so a kind added here adds names there as well
// as overloads of the shifts.
constexpr uint32_t bitStrings[] = {kindByte, kindWord, kindDword, kindLword};
// The two literal kinds serve calls whose arguments are all literals: their common type can still
// be a literal kind, and it needs an overload of its own.
constexpr uint32_t numeric[] = {kindLreal, kindReal,  kindSint,  kindInt,         kindDint,          kindLint,
                                kindUsint, kindUint, kindUdint, kindUlint, kindRealLiteral, kindIntegerLiteral};
// The whole-number part of numeric, used for mod, which has no overload for the real kinds.
constexpr uint32_t wholes[] = {kindSint,  kindInt,  kindDint,  kindLint,          kindUsint,
                               kindUint, kindUdint, kindUlint, kindIntegerLiteral};
constexpr uint32_t reals[] = {kindLreal, kindReal, kindRealLiteral};
// Differs from logical only by the integer literal, so or, xor and and have an overload for it and
// inv has none.
constexpr uint32_t bitwise[] = {kindBool, kindByte, kindWord, kindDword, kindLword, kindIntegerLiteral};
constexpr uint32_t logical[] = {kindBool, kindByte, kindWord, kindDword, kindLword};
// Every spelled type except string and wstring, plus the two literal kinds; the comparison rows
// thus carry no instruction for strings.
constexpr uint32_t comparable[] = {
    kindLreal, kindReal, kindSint, kindInt,   kindDint, kindLint,  kindUsint, kindUint, kindUdint,
    kindUlint, kindTime, kindLtime, kindBool, kindByte, kindWord, kindDword, kindLword, kindChar,
    kindWchar, kindDate, kindLdate, kindTod,  kindLtod, kindDt,   kindLdt,   kindIntegerLiteral, kindRealLiteral,
};
// All 27 spelled types and both literal kinds. A new type needs a place here before print and
// tostring have an overload for it.
constexpr uint32_t printable[] = {
    kindLint,  kindWchar, kindLdt,   kindUint,   kindDword, kindUlint,       kindSint, kindWord,
    kindLtime, kindReal,  kindDate,  kindTod,    kindLtod,  kindLdate,       kindWstring, kindUsint,
    kindRealLiteral, kindDt, kindByte, kindBool, kindChar, kindUdint, kindInt, kindDint,
    kindLreal, kindIntegerLiteral, kindString, kindLword, kindTime,
};

// Groups 7 to 11: one instruction per overload type.
struct OperatorRow {
    const char* name;
    Maker make;
    int32_t parameterCount;
    CmdOperation operation;
    // A view of one of the arrays above, not a copy. Those arrays have static storage, so the view
    // stays valid.
    std::span<const uint32_t> kinds;
};

constexpr Maker binary = &makeIntrinsic<FunctionIntrinsicArithBinary>;
constexpr Maker variadic = &makeIntrinsic<FunctionIntrinsicArithVariadic>;
constexpr Maker shift = &makeIntrinsic<FunctionIntrinsicBitshift>;
constexpr Maker compare = &makeIntrinsic<FunctionIntrinsicCmpBinary>;
constexpr Maker unary = &makeIntrinsic<FunctionIntrinsicArithUnary>;

// Each row becomes one entry with one overload per kind. The mod row, for example, gives a single
// entry with nine overloads: eight integer types and the integer literal. Each operation needs an
// instruction for every kind in its set, or building the catalogue throws.
const OperatorRow operatorRows[] = {
    {"atan2", binary, 2, CmdOperation::Atan2, reals},
    {"add", variadic, -1, CmdOperation::Add, numeric},
    {"sub", binary, 2, CmdOperation::Sub, numeric},
    {"mul", variadic, -1, CmdOperation::Mul, numeric},
    {"div", binary, 2, CmdOperation::Div, numeric},
    {"mod", binary, 2, CmdOperation::Mod, wholes},
    {"or", variadic, -1, CmdOperation::Or, bitwise},
    {"xor", variadic, -1, CmdOperation::Xor, bitwise},
    {"and", variadic, -1, CmdOperation::And, bitwise},
    {"expt", binary, 2, CmdOperation::Expt, reals},
    {"shl", shift, 2, CmdOperation::Shl, bitStrings},
    {"shr", shift, 2, CmdOperation::Shr, bitStrings},
    {"rol", shift, 2, CmdOperation::Rol, bitStrings},
    {"ror", shift, 2, CmdOperation::Ror, bitStrings},
    {"eq", compare, 2, CmdOperation::Eq, comparable},
    {"ne", compare, 2, CmdOperation::Ne, comparable},
    {"lt", compare, 2, CmdOperation::Lt, comparable},
    {"gt", compare, 2, CmdOperation::Gt, comparable},
    {"le", compare, 2, CmdOperation::Le, comparable},
    {"ge", compare, 2, CmdOperation::Ge, comparable},
    {"abs", unary, 1, CmdOperation::Abs, numeric},
    {"sqrt", unary, 1, CmdOperation::Sqrt, reals},
    {"ln", unary, 1, CmdOperation::Ln, reals},
    {"log", unary, 1, CmdOperation::Log, reals},
    {"exp", unary, 1, CmdOperation::Exp, reals},
    {"sin", unary, 1, CmdOperation::Sin, reals},
    {"cos", unary, 1, CmdOperation::Cos, reals},
    {"tan", unary, 1, CmdOperation::Tan, reals},
    {"asin", unary, 1, CmdOperation::Asin, reals},
    {"acos", unary, 1, CmdOperation::Acos, reals},
    {"atan", unary, 1, CmdOperation::Atan, reals},
    {"neg", unary, 1, CmdOperation::Neg, numeric},
    {"inv", unary, 1, CmdOperation::Inv, logical},
    {"bcdencode", unary, 1, CmdOperation::BcdEncode, bitStrings},
    {"bcddecode", unary, 1, CmdOperation::BcdDecode, bitStrings},
    {"round", unary, 1, CmdOperation::Round, reals},
    {"print", &makeIntrinsic<FunctionIntrinsicPrint>, -1, CmdOperation::Print, printable},
    {"tostring", &makeIntrinsic<FunctionIntrinsicToString>, -1, CmdOperation::ToString, printable},
};

// Every instruction of the catalogue passes through here, so a combination for which the factory
// yields null stops the build at once rather than leaving an overload with no instruction to run.
Code instruction(Cmd* cmd) {
    if (!cmd)
        throw std::logic_error("intrinsic catalogue: an overload without instruction class");
    return Code(cmd);
}

Code typedInstruction(CmdOperation op, uint32_t kind) { return instruction(newTypedCmd(op, kind)); }

Code castInstruction(uint32_t from, uint32_t to) { return instruction(newCastCmd(from, to)); }

// Integer from packed BCD in a bit string, and back.
Code bcdDecoding(uint32_t bits, uint32_t integer) {
    // Decoding must come before the cast, while the value is still a bit string. The word 16#1234
    // decodes to the number 1234, which the cast then turns into the integer type; a cast first
    // would read the same bits as 4660.
    return joinCode(typedInstruction(CmdOperation::BcdDecode, bits), castInstruction(bits, integer));
}

Code bcdEncoding(uint32_t integer, uint32_t bits) {
    // The mirror image of bcdDecoding: the integer 1234 is cast to the word 16#04D2 and then
    // encoded as 16#1234.
    return joinCode(castInstruction(integer, bits), typedInstruction(CmdOperation::BcdEncode, bits));
}

// Collects the entries in order. An overload belongs to the entry added last, so each add must be
// followed by its own overloads before the next add.
class CatalogueBuilder {
public:
    // kindVoid marks a type that the name leaves open: to_int has no source type, and the
    // operators have neither.
    void add(std::string name, Maker make, int32_t count, uint32_t from = kindVoid, uint32_t to = kindVoid) {
        entries.push_back(IntrinsicEntry{std::move(name), count, from, to, {}, make});
    }
    // Needs at least one earlier add, since back() of an empty vector is undefined. The kind is
    // the key of the overload; which side of a conversion it names depends on the group, see
    // buildCatalogue.
    void overload(uint32_t kind, Code code) { entries.back().overloads.push_back(IntrinsicOverload{kind, code}); }

    // "<from>_to_<to>".
    void castPair(std::string_view name) {
        // For "dt_to_ldate" the separator is found at 2, so the source is "dt" and the target
        // starts at 2 + 4 = 6, "ldate". The entry keeps its own copy of the name, because the view
        // may point into a temporary string of the caller.
        const size_t at = name.find("_to_");
        add(std::string(name), &makeIntrinsic<FunctionIntrinsicCastFromTo>, 1, kindOf(name.substr(0, at)),
            kindOf(name.substr(at + 4)));
    }

    std::vector<IntrinsicEntry> entries;
};

// Runs through the groups in a fixed order, which becomes the order of the entries. Conversions of
// the first three groups get no overloads here; their entries carry only the kinds.
std::vector<IntrinsicEntry> buildCatalogue() {
    CatalogueBuilder b;
    for (const Single& s : singles)
        b.add(s.name, s.make, s.parameterCount);
    for (const char* target : castTargets)
        b.add(std::string("to_") + target, &makeIntrinsic<FunctionIntrinsicCastTo>, 1, kindVoid, kindOf(target));
    for (const CastSource& source : castSources) {
        std::string_view targets = source.targets;
        // Cuts one name off the front per round. At the last name find returns npos, so end is
        // clipped to the size, and so is the length to remove: for "lword" end is 5 and 5
        // characters go, not 6, because remove_prefix beyond the size is undefined.
        while (!targets.empty()) {
            const size_t end = std::min(targets.find(' '), targets.size());
            b.castPair(std::string(source.from) + "_to_" + std::string(targets.substr(0, end)));
            targets.remove_prefix(std::min(end + 1, targets.size()));
        }
    }
    for (const char* pair : castPairs)
        b.castPair(pair);
    // Three entries per integer type: for int these are lreal_trunc_int, real_trunc_int and
    // trunc_int.
    for (uint32_t integer : integers) {
        const std::string to = spellingOf(integer);
        for (uint32_t real : {kindLreal, kindReal}) {
            b.add(std::string(spellingOf(real)) + "_trunc_" + to, &makeIntrinsic<FunctionIntrinsicTrunc>, 1, real,
                  integer);
            // The name fixes both types, so the single overload is filed under the target. In
            // trunc_int below the source is open, so its two overloads are filed under lreal and
            // real instead.
            b.overload(integer, castInstruction(real, integer));
        }
        b.add("trunc_" + to, &makeIntrinsic<FunctionIntrinsicTruncTo>, 1, kindVoid, integer);
        for (uint32_t real : {kindLreal, kindReal})
            b.overload(real, castInstruction(real, integer));
    }
    for (uint32_t integer : integers) {
        const std::string i = spellingOf(integer);
        // Every integer meets every bit string in both directions, which makes 8 * 4 * 2 = 64
        // entries. Each has one overload, filed under the type it converts to: word_bcd_to_int
        // under int, int_to_bcd_word under word.
        for (uint32_t bits : bitStrings) {
            const std::string w = spellingOf(bits);
            b.add(w + "_bcd_to_" + i, &makeIntrinsic<FunctionIntrinsicBcd>, 1, bits, integer);
            b.overload(integer, bcdDecoding(bits, integer));
            b.add(i + "_to_bcd_" + w, &makeIntrinsic<FunctionIntrinsicBcd>, 1, integer, bits);
            b.overload(bits, bcdEncoding(integer, bits));
        }
    }
    for (uint32_t integer : integers) {
        // Only the target is in the name, so bcd_to_int holds four overloads filed under the bit
        // string they decode.
        b.add(std::string("bcd_to_") + spellingOf(integer), &makeIntrinsic<FunctionIntrinsicBcdTo>, 1, kindVoid,
              integer);
        for (uint32_t bits : bitStrings)
            b.overload(bits, bcdDecoding(bits, integer));
    }
    // The loops are nested the other way round here, because the bit string is the named target:
    // to_bcd_word has eight overloads, filed under the integer they encode.
    for (uint32_t bits : bitStrings) {
        b.add(std::string("to_bcd_") + spellingOf(bits), &makeIntrinsic<FunctionIntrinsicBcdTo>, 1, kindVoid, bits);
        for (uint32_t integer : integers)
            b.overload(integer, bcdEncoding(integer, bits));
    }
    // The kind given to the overload is also the kind its instruction is made for, so the two
    // cannot differ.
    for (const OperatorRow& row : operatorRows) {
        b.add(row.name, row.make, row.parameterCount);
        for (uint32_t kind : row.kinds)
            b.overload(kind, typedInstruction(row.operation, kind));
    }
    // A member is not moved implicitly on return; without std::move the whole vector, with all
    // names and overloads, would be copied.
    return std::move(b.entries);
}

} // namespace

// Built on the first call and kept until the program ends, so references to entries stay valid
// between calls. The language makes this initialisation safe for concurrent first calls; if
// building throws, the next call tries again.
const std::vector<IntrinsicEntry>& intrinsicCatalogue() {
    static const std::vector<IntrinsicEntry> catalogue = buildCatalogue();
    return catalogue;
}

} // namespace KwKesto
