/*
 * Turns patch files into byte writes in the loaded image. A path is first resolved to a single
 * file or a list, each file is parsed into a document, and its rules run in document order, each
 * through its own RuleRun. The rules share the image bytes, so a later rule's expect is compared
 * with what earlier rules wrote. A rule or file that fails adds nothing to the count, and the next
 * one still runs.
 */
#include "loader/patches/toml_patches.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>

#include "loader/patches/find_pattern.h"
#include "loader/patches/hex_tokens.h"
#include "loader/patches/patch_list.h"
#include "loader/patches/payload.h"

namespace ks::patch {
namespace {

// Sixteen digits hold the largest 64-bit value. to_chars writes no terminator, so the string is
// built from the returned end.
std::string hex(uint64_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value, 16).ptr;
    return std::string(digits, end);
}

// Streaming a path puts it in double quotes and escapes quotes and backslashes inside it.
std::string quoted(const std::filesystem::path& path) {
    std::ostringstream text;
    text << path;
    return text.str();
}

// Two digits per byte with single spaces between: the bytes 0x0F, 0xA0 give "0F A0".
std::string upper_hex_bytes(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// `offset` beside a pattern: a 32-bit integer, an exact integral double in
// that range, or a boolean; anything else counts as 0.
int64_t pattern_displacement(const NumberKey& offset) {
    constexpr int64_t kMin = INT32_MIN, kMax = INT32_MAX;
    switch (offset.type) {
    case NumberKey::Type::Integer:
        return offset.integer >= kMin && offset.integer <= kMax ? offset.integer : 0;
    case NumberKey::Type::Float:
        // Comparing with the truncated value turns away fractions and NaN, and the range test
        // turns away infinities, so the cast below is always defined. 16.0 gives 16, 16.5 gives 0.
        return std::trunc(offset.floating) == offset.floating && offset.floating >= kMin &&
                       offset.floating <= kMax
                   ? static_cast<int64_t>(offset.floating)
                   : 0;
    case NumberKey::Type::Boolean: return offset.boolean ? 1 : 0;
    default: return 0;
    }
}

// Carries out one rule. It keeps references only, so the rule, variables, image and output must
// outlive it.
class RuleRun {
public:
    RuleRun(const PatchRule& rule, const Variables& variables, const PatchImage& image,
            const PatchOutput& output)
        : rule_(rule), variables_(variables), image_(image), output_(output) {}

    // The steps run from finding the target to the copy, and each can end the rule. The copy comes
    // last, so a rule that fails leaves the image untouched.
    bool Apply() {
        uint64_t target = 0;
        if (!FindTarget(&target)) return false;
        // This also catches targets that wrapped below zero: a match at 0x10 with a displacement
        // of -0x20 becomes 2^64 - 16. The subtractions from the image size further on rely on this
        // check.
        if (target >= image_.size)
            return Fail("offset +0x" + hex(target) + " is outside image boundary");
        if (!ExpectHolds(target)) return false;
        if (rule_.write.form == RuleWrite::Form::Absent) return Fail("missing 'write' field");
        const Payload payload = BuildPayload(rule_.write, variables_);
        if (!payload.ok()) return Fail(payload.error);
        if (payload.bytes.empty()) return Fail("payload is empty or invalid");
        // Subtracting keeps the test free of overflow. With an image of 0x1000 bytes and a target
        // of 0xFFE, two bytes fit and three fail.
        if (payload.bytes.size() > image_.size - target)
            return Fail("write payload exceeds image boundary");
        std::memcpy(image_.bytes + target, payload.bytes.data(), payload.bytes.size());
        output_.out << "  [OK] Applied rule '" << rule_.name << "' at +0x" << hex(target) << " ("
                    << std::to_string(payload.bytes.size()) << " bytes)\n";
        return true;
    }

private:
    // Returns false so that callers can report and leave in one statement.
    bool Fail(const std::string& what) {
        output_.err << "  [FAIL] Rule '" << rule_.name << "': " << what << "!\n";
        return false;
    }

    // A pattern match wins. A pattern that parses but matches nothing falls back to the address,
    // while one with a bad token fails at once.
    bool FindTarget(uint64_t* target) {
        if (rule_.has_pattern) {
            BytePattern pattern;
            std::string bad_token;
            if (!ParsePattern(rule_.pattern, &pattern, &bad_token))
                return Fail("invalid hex token '" + bad_token + "' in 'pattern'");
            if (const auto match = FindPattern(image_, pattern)) {
                *target = *match + static_cast<uint64_t>(pattern_displacement(rule_.offset));
                return true;
            }
        }
        // The offset serves as a target only in a rule without a pattern; beside a pattern it is a
        // displacement from the match.
        const NumberKey* source = nullptr;
        if (rule_.address.present())
            source = &rule_.address;
        else if (!rule_.has_pattern && rule_.offset.present())
            source = &rule_.offset;
        // Zero counts as no target, so the first image byte cannot be named by an address or a
        // plain offset. A negative integer passes here, becomes a huge unsigned value and fails
        // the boundary check in Apply.
        if (!source || source->type != NumberKey::Type::Integer || source->integer == 0)
            return Fail("target address/pattern not found");
        *target = static_cast<uint64_t>(source->integer);
        return true;
    }

    // Compares the image with the expected bytes before anything is built or written. The target
    // must already lie inside the image. No expect, or one that holds no bytes, passes.
    bool ExpectHolds(uint64_t target) {
        if (!rule_.has_expect) return true;
        std::vector<uint8_t> expected;
        std::string bad_token;
        if (!ParseHexBytes(rule_.expect, &expected, &bad_token))
            return Fail("invalid hex token '" + bad_token + "' in 'expect'");
        if (expected.empty()) return true;
        if (expected.size() > image_.size - target) return Fail("expected range overflows image");
        const uint8_t* at = image_.bytes + target;
        if (std::memcmp(at, expected.data(), expected.size()) == 0) return true;
        output_.err << "  [SAFETY ABORT] Rule '" << rule_.name << "' at +0x" << hex(target)
                    << ": expected [" << rule_.expect << "] but memory contains ["
                    << upper_hex_bytes(at, expected.size()) << "]!\n";
        // The mismatch has printed its own line, so Fail is not used here; it would add a second
        // one.
        return false;
    }

    const PatchRule& rule_;
    const Variables& variables_;
    const PatchImage& image_;
    const PatchOutput& output_;
};

} // namespace

bool ApplyPatchRule(const PatchRule& rule, const Variables& variables, const PatchImage& image,
                    const PatchOutput& output) {
    return RuleRun(rule, variables, image, output).Apply();
}

int ApplySinglePatchFile(const std::filesystem::path& path, const PatchImage& image,
                         const PatchOutput& output) {
    const PatchFileRead read = ReadPatchFile(path);
    // A file that cannot be read or parsed counts as zero applied rules, which the caller cannot
    // tell from a file whose rules all failed except by the printed line.
    switch (read.status) {
    case PatchFileRead::Status::NotFound:
        output.err << "[Patch Engine] File not found: " << quoted(path) << "\n";
        return 0;
    case PatchFileRead::Status::ParseError:
        output.err << "[Patch Engine] TOML parse error in " << quoted(path) << ": "
                   << read.parse_error << "\n";
        return 0;
    case PatchFileRead::Status::Ok: break;
    }
    const PatchDocument& doc = read.document;
    output.out << "[Patch Engine] Loading patch '" << doc.title << "' (" << doc.file_name << ")\n";
    int applied = 0;
    for (const PatchRule& rule : doc.rules)
        if (ApplyPatchRule(rule, doc.variables, image, output)) ++applied;
    return applied;
}

int ApplyTomlPatches(const std::filesystem::path& path, const PatchImage& image,
                     const PatchOutput& output) {
    const PatchSelection selection = SelectPatchFiles(path);
    // Finding nothing to load is not an error and prints nothing.
    if (selection.kind == PatchSelection::Kind::Nothing) return 0;
    if (selection.kind == PatchSelection::Kind::SingleFile)
        return ApplySinglePatchFile(selection.file, image, output);
    const auto files = ReadPatchList(selection.file, selection.folder);
    // No value means the list could not be opened; a list without entries still prints the banner
    // and a total of 0.
    if (!files) {
        output.err << "[Patch Engine] Cannot open " << quoted(selection.file) << "\n";
        return 0;
    }
    const std::string rule(55, '=');
    output.out << rule << "\n [Patch Engine] Loading TOML Patches via "
               << selection.file.filename().string() << "\n"
               << rule << "\n";
    int total = 0;
    for (const std::filesystem::path& file : *files)
        total += ApplySinglePatchFile(file, image, output);
    output.out << "[Patch Engine] Total rules applied: " << std::to_string(total) << "\n\n";
    return total;
}

} // namespace ks::patch

int apply_toml_patches(const char* path, uint8_t* image, uint64_t image_size,
                       const ks::loader::LoaderSegment* segments, uint64_t segment_count) {
    const ks::patch::PatchImage target{image, image_size, {segments, segment_count}};
    return ks::patch::ApplyTomlPatches(path ? path : "patches", target);
}
