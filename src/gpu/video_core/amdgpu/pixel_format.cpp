/*
 * Answers lookups on guest surface formats: the shader conversion, the number format used for
 * access, the component count and the adjusted destination selects. Two byte tables of 16 by 64
 * entries are expanded at compile time from short rule lists, and a third table of per-format
 * facts comes from the KS_DATA_FORMATS list. Lookups by a pair of formats check their range first
 * and stop on a bad value, while lookups by data format alone fall back to neutral facts.
 */
#include "gpu/video_core/amdgpu/pixel_format.h"

#include <initializer_list>

#include "gpu/shim/assert.h"

namespace AmdGpu {

namespace {

// Marks a pair that has no conversion. It must stay outside the values of NumberConversion, which
// run from 0 to 7.
constexpr u8 NO_CONVERSION = 255;

using enum DataFormat;

// These deduce to std::initializer_list. At namespace scope their backing arrays last for the
// whole program, so the rules below can refer to them by copying the list.
constexpr auto FORMATS_32 = {Format32, Format32_32, Format32_32_32, Format32_32_32_32};
constexpr auto FORMATS_8 = {Format8, Format8_8, Format8_8_8_8};
constexpr auto FORMATS_16 = {Format16, Format16_16, Format16_16_16_16};
constexpr auto FORMATS_BC = {FormatBc4, FormatBc5, FormatBc6};

// Each number format owns a row of 64 entries: number format 2 with data format 10 is entry 2 * 64
// + 10 = 138.
constexpr size_t Index(NumberFormat num_format, DataFormat data_format) {
    return static_cast<size_t>(num_format) * NUM_DATA_FORMATS + static_cast<size_t>(data_format);
}

/// Data formats of one number format that take `value` instead of the rule's own.
struct Exception {
    std::initializer_list<DataFormat> formats;
    u8 value;
};

/// One row of a table: for `num_format`, every data format gets `value`
/// except those named by `exceptions`.
struct Rule {
    NumberFormat num_format;
    u8 value;
    std::initializer_list<Exception> exceptions;
};

// Fills the table in layers, each overwriting the one before: the default for each row, then a
// rule's value across its row, then its exceptions. In the conversion table the Unorm row becomes
// None throughout, and then the four 32-bit formats are set to Uint32ToUnorm.
constexpr auto Build(std::initializer_list<Rule> rules, auto default_of) {
    std::array<u8, NUM_NUMBER_FORMATS * NUM_DATA_FORMATS> lut{};
    for (u32 num = 0; num < NUM_NUMBER_FORMATS; ++num) {
        for (u32 data = 0; data < NUM_DATA_FORMATS; ++data) {
            // default_of receives the row number, which lets the remap table default to the
            // identity while the conversion table ignores it.
            lut[num * NUM_DATA_FORMATS + data] = default_of(num);
        }
    }
    for (const Rule& rule : rules) {
        for (u32 data = 0; data < NUM_DATA_FORMATS; ++data) {
            lut[Index(rule.num_format, DataFormat{data})] = rule.value;
        }
        for (const Exception& exception : rule.exceptions) {
            for (const DataFormat data : exception.formats) {
                lut[Index(rule.num_format, data)] = exception.value;
            }
        }
    }
    return lut;
}

constexpr u8 Conv(NumberConversion conversion) {
    return static_cast<u8>(conversion);
}

constexpr u8 Num(NumberFormat format) {
    return static_cast<u8>(format);
}

using enum NumberConversion;
using NF = NumberFormat;

// Number formats without a rule convert nothing.
constexpr auto CONVERSION_LUT = Build(
    {
        {NF::Unorm, Conv(None), {{FORMATS_32, Conv(Uint32ToUnorm)}}},
        {NF::Uscaled, Conv(UintToUscaled), {}},
        {NF::Sscaled, Conv(SintToSscaled), {}},
        {NF::SnormNz,
         NO_CONVERSION,
         {{FORMATS_8, Conv(Sint8ToSnormNz)}, {FORMATS_16, Conv(Sint16ToSnormNz)}}},
        {NF::Srgb, Conv(None), {{{FormatBc6}, Conv(SrgbToLinear)}}},
        {NF::Ubnorm, Conv(UnormToUbnorm), {}},
    },
    [](u32) { return Conv(None); });

// Number formats without a rule are accessed as they are.
constexpr auto REMAP_LUT = Build(
    {
        {NF::Unorm, Num(NF::Unorm), {{FORMATS_32, Num(NF::Uint)}}},
        {NF::Uscaled, Num(NF::Uint), {}},
        {NF::Sscaled, Num(NF::Sint), {}},
        {NF::SnormNz, Num(NF::Sint), {}},
        {NF::Float, Num(NF::Float), {{{Format8}, Num(NF::Uint)}}},
        {NF::Srgb, Num(NF::Srgb), {{FORMATS_BC, Num(NF::Unorm)}}},
        {NF::Ubnorm, Num(NF::Unorm), {}},
    },
    [](u32 num) { return static_cast<u8>(num); });

enum class SelectRule : u8 { Keep, WToX, SwapXZ, Reverse, Rotate };

struct FormatFacts {
    u8 components = 0;
    SelectRule image_rule = SelectRule::Keep;
    SelectRule buffer_rule = SelectRule::Keep;
};

// Data formats absent from the list keep the defaults: 0 components and selects left alone. A
// listed value of 64 or more would index past the array and fail to compile.
constexpr auto FORMAT_FACTS = [] {
    std::array<FormatFacts, NUM_DATA_FORMATS> facts{};
    using enum SelectRule;
#define KS_DATA_FORMAT(name, value, components, image_rule, buffer_rule)                            \
    facts[value] = FormatFacts{components, image_rule, buffer_rule};
    KS_DATA_FORMATS(KS_DATA_FORMAT)
#undef KS_DATA_FORMAT
    return facts;
}();

// Values beyond the table get the static NONE, so the returned reference stays valid and callers
// need no check of their own.
const FormatFacts& FactsOf(DataFormat format) {
    static constexpr FormatFacts NONE{};
    const auto index = static_cast<u32>(format);
    return index < NUM_DATA_FORMATS ? FORMAT_FACTS[index] : NONE;
}

CompMapping Apply(SelectRule rule, CompMapping m) {
    switch (rule) {
    case SelectRule::Keep:
        return m;
    // Rewrites the source a select names rather than moving selects: {Red, Green, Blue, Alpha}
    // becomes {Red, Green, Blue, Red}. Zero and One pass through.
    case SelectRule::WToX: {
        const auto w_to_x = [](CompSwizzle s) {
            return s == CompSwizzle::Alpha ? CompSwizzle::Red : s;
        };
        return {w_to_x(m.r), w_to_x(m.g), w_to_x(m.b), w_to_x(m.a)};
    }
    // This rule and the two below permute the selects between outputs, whatever they name. From
    // {Red, Green, Blue, Alpha}, SwapXZ gives {Blue, Green, Red, Alpha}, Reverse {Alpha, Blue,
    // Green, Red} and Rotate {Green, Blue, Alpha, Red}.
    case SelectRule::SwapXZ:
        return {m.b, m.g, m.r, m.a};
    case SelectRule::Reverse:
        return {m.a, m.b, m.g, m.r};
    case SelectRule::Rotate:
        return {m.g, m.b, m.a, m.r};
    }
    return m;
}

// Both parts are checked separately because a bad pair can still give an index inside the table:
// number format 0 with data format 64 would read the first entry of number format 1.
void CheckRange(NumberFormat num_format, DataFormat data_format) {
    if (static_cast<u32>(num_format) >= NUM_NUMBER_FORMATS ||
        static_cast<u32>(data_format) >= NUM_DATA_FORMATS) {
        UNREACHABLE_MSG("num_fmt = {}, data_fmt = {}", static_cast<u32>(num_format),
                        static_cast<u32>(data_format));
    }
}

} // namespace

namespace detail {
const std::array<u8, NUM_NUMBER_FORMATS * NUM_DATA_FORMATS> kMapNumberConversionLut =
    CONVERSION_LUT;
const std::array<u8, NUM_NUMBER_FORMATS * NUM_DATA_FORMATS> kRemapNumberFormatLut = REMAP_LUT;
} // namespace detail

std::string_view NameOf(NumberFormat format) {
    switch (format) {
#define KS_NUMBER_FORMAT(name, value)                                                              \
    case NumberFormat::name:                                                                       \
        return #name;
        KS_NUMBER_FORMATS(KS_NUMBER_FORMAT)
#undef KS_NUMBER_FORMAT
    }
    UNREACHABLE();
}

NumberConversion MapNumberConversion(NumberFormat num_format, DataFormat data_format) {
    CheckRange(num_format, data_format);
    const u8 conversion = detail::kMapNumberConversionLut[Index(num_format, data_format)];
    // Reached for SnormNz with a data format outside the 8-bit and 16-bit groups, such as
    // Format32.
    if (conversion == NO_CONVERSION) {
        UNREACHABLE_MSG("num_fmt = {}, data_fmt = {}", static_cast<u32>(num_format),
                        static_cast<u32>(data_format));
    }
    return static_cast<NumberConversion>(conversion);
}

// Works as a pair with MapNumberConversion: Unorm on Format32 is accessed as Uint, and the
// matching Uint32ToUnorm conversion then turns the integer into the float.
NumberFormat RemapNumberFormat(NumberFormat num_format, DataFormat data_format) {
    CheckRange(num_format, data_format);
    return static_cast<NumberFormat>(detail::kRemapNumberFormatLut[Index(num_format, data_format)]);
}

void CompMapping::InvalidSwizzle(u32 swizzle) {
    UNREACHABLE_MSG("Invalid component swizzle {}", swizzle);
}

u32 NumComponents(DataFormat format) {
    return FactsOf(format).components;
}

// A data format outside the table returns the mapping unchanged, since its rule is Keep.
CompMapping RemapSwizzle(DataFormat format, CompMapping mapping) {
    return Apply(FactsOf(format).buffer_rule, mapping);
}

CompMapping RemapImageSwizzle(DataFormat format, CompMapping mapping) {
    return Apply(FactsOf(format).image_rule, mapping);
}

} // namespace AmdGpu
