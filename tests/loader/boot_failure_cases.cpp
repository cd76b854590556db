/*
 * Builds the table of boot specs that start-up must stop on, each a small edit to one valid title
 * paired with the message it must give. valid_linked_title() makes the unbroken spec, and a test
 * applies a case's mutate to its own fresh copy, so cases do not affect each other. The first list
 * holds cases the reader reports by itself; the second, with found_by_reader false, holds those
 * that need mapping or running. The edits rely on the title's offsets, sizes and record positions,
 * so a change to the title can move a case onto a different check.
 */
#include "boot_failure_cases.h"

#include <cstdint>
#include <cstring>

namespace ks::test {

using loader::BootMessage;

namespace {

// Copies machine code with no bounds check, so the image must already have its size and offset +
// code.size() must fit in it.
void put(BootSpec& s, uint64_t offset, std::initializer_list<uint8_t> code) {
    std::memcpy(s.image.data() + offset, code.begin(), code.size());
}

// The array offset is relative to the module and init_count is a size in bytes, not a number of
// entries. With the module at 0x1000, arguments (0x1200, 8) describe a single entry at image
// offset 0x2200, which is where the init array cases write it.
std::string manifest_with_init_array(uint64_t offset, uint64_t bytes) {
    return "[\n  {\n    \"file\": \"libc.prx\",\n    \"preinit\": 0,\n    \"preinit_count\": 0,\n"
           "    \"init_array\": " + std::to_string(offset) + ",\n    \"init_count\": " +
           std::to_string(bytes) + "\n  }\n]\n";
}

// Stores the value in host byte order; offset + 8 must stay within the image.
void put_u64(BootSpec& s, uint64_t offset, uint64_t value) {
    std::memcpy(s.image.data() + offset, &value, 8);
}

// Process parameters of 64 bytes whose libc record is at 0x3A00 (relocated)
// or at an absolute address outside the image; value pointer `field` holds
// `value` (absolute), the others point at 0x3B00 inside the image.
void with_libc_param(BootSpec& s, bool record_inside, uint64_t field, uint64_t value) {
    // 0x3900 is the title's procparam, so this helper works only while that field keeps the same
    // value.
    put_u64(s, 0x3900, 64);
    // A kind 0 relocation turns an image offset into a run-time address, so the pointer lands in
    // the mapped image. The plain store of 0x10 has no relocation and stays an absolute address.
    if (record_inside)
        s.relocs.push_back({0x3900 + 48, 0, 0x3A00, 0});
    else
        put_u64(s, 0x3900 + 48, 0x10);
    put_u64(s, 0x3A00, 48);  // the libc record's size: all four pointers
    // The pointers lie at 0x3A10, 0x3A18, 0x3A20 and 0x3A28 and end at 0x3A30, exactly the
    // record's 48 bytes. A value of 0 asks for no bad pointer, so all four are relocated whatever
    // field says. Field 3 with ~0ull - 2 gives an address whose 8-byte range wraps round to 5.
    for (uint64_t i = 0; i < 4; ++i) {
        if (i == field && value != 0)
            put_u64(s, 0x3A10 + 8 * i, value);
        else
            s.relocs.push_back({0x3A10 + 8 * i, 0, 0x3B00, 0});
    }
}

} // namespace

BootSpec valid_linked_title() {
    BootSpec s;
    s.version = 5;
    s.capabilities = 1;
    s.image.assign(0x4000, 0);
    // 0xC3 is ret, so a call to any code byte not set below returns at once. The fill has to come
    // before the put() calls or it would overwrite them; the upper half stays zero as data.
    std::memset(s.image.data(), 0xC3, 0x2000);
    put(s, kEntry, {0x31, 0xC0, 0xC3});
    put(s, kReturnsZero, {0x31, 0xC0, 0xC3});
    // mov eax, 1; ret. A nonzero result is what makes start-up report an initialiser as failed.
    put(s, kReturnsOne, {0xB8, 1, 0, 0, 0, 0xC3});
    s.entry = kEntry;
    // Address, size and flags, with the flag bits as in ELF: 5 is read and execute, 6 is read and
    // write. The two segments meet at 0x2000 and fill the image, so one extra byte is enough to
    // leave it: 0x2000 + 0x2001 = 0x4001.
    s.segments = {{0, 0x2000, 5}, {0x2000, 0x2000, 6}};
    // Two names make 0 and 1 the valid import indices; the cases use 2 as the first index past the
    // end.
    s.names = {"AAAAAAAAAAA#q#q", "BBBBBBBBBBB#q#q"};
    // The module covers [0x1000, 0x3000) and so spans both segments, which lets cases point its
    // init at code or at data without leaving it. Its TLS template at 0x3000 takes 16 bytes in
    // memory, 8 of them from the file, under TLS id 2.
    s.modules = {{0x1000, 0x2000, kReturnsZero, 0x3000, 0x10, 8, 2}};
    // Binds import 0 to 0x1800 as a function (type 1). Import 1 stays unbound, so a binding_count
    // of 3 exceeds the two imports.
    s.bindings = {{0, 0x1800, 1}};
    // One relocation of each kind: 0 stores an image address, 1 refers to a function import and 2
    // to a data import with an addend. Cases pick them by position, so the order matters.
    s.relocs = {{0x2000, 0, 0x10, 0}, {0x2008, 1, 1, 0}, {0x2010, 2, 1, 8}};
    // Offset, file size, memory size and alignment. The file part may not exceed the memory part,
    // hence the case that raises it from 8 to 32.
    s.tls = {0x3800, 8, 16, 16};
    s.procparam = 0x3900;
    return s;
}

// Both test suites use the case names as test names, so each must be unique and hold only letters,
// digits or underscores.
std::vector<BootFailureCase> boot_failure_cases() {
    // Used to make sums overflow. A TLS offset of kMax - 3 plus its 8 file bytes wraps to 4, which
    // a plain offset + size comparison would accept as being inside the image.
    const uint64_t kMax = UINT64_MAX;
    // Asked from inside mutate, so the cut positions follow the spec's real contents instead of
    // fixed numbers. The mutators run after this function has returned, so they must capture by
    // value.
    auto layout = [](const BootSpec& s) { return boot_image_layout(s); };
    // Some cases make a second edit so that only the intended item is wrong. Shrinking segment 1
    // to end at 0x3000 also strands the title's own TLS and process parameters, so both are
    // cleared. Shrinking segment 0 to 0x1000 strands the init at 0x1000 and the binding at 0x1800:
    // ModuleInitInGap drops the binding and ExportInGap drops the init.
    std::vector<BootFailureCase> c = {
        {"MagicOfUnknownFamily", [](BootSpec& s) { s.magic = "XXPROBE5"; }, BootMessage::BadSignature},
        {"MagicVersionSix", [](BootSpec& s) { s.magic = "KSPROBE6"; }, BootMessage::BadSignature},
        {"MagicVersionZero", [](BootSpec& s) { s.magic = "DHPROBE0"; }, BootMessage::BadSignature},
        {"ShorterThanMagic", [](BootSpec& s) { s.truncate_at = 5; }, BootMessage::BadSignature},
        {"CutInCommonHeader", [](BootSpec& s) { s.truncate_at = 20; }, BootMessage::Truncated},
        {"CutInModuleRecords", [=](BootSpec& s) { s.truncate_at = 104 + 20; }, BootMessage::Truncated},
        {"CutInBindings", [=](BootSpec& s) { s.truncate_at = layout(s).bindings + 10; }, BootMessage::Truncated},
        {"CutInSegments", [=](BootSpec& s) { s.truncate_at = layout(s).segments + 30; }, BootMessage::Truncated},
        {"CutInNames", [=](BootSpec& s) { s.truncate_at = layout(s).names + 200; }, BootMessage::TruncatedNames},
        {"CutInRelocations", [=](BootSpec& s) { s.truncate_at = layout(s).relocs + 40; }, BootMessage::Truncated},
        {"CapabilitiesTwo", [](BootSpec& s) { s.capabilities = 2; }, BootMessage::UnknownCapabilities},
        {"ImageSizeZero", [](BootSpec& s) { s.image_size = 0; }, BootMessage::LimitsExceeded},
        {"ImageOver512MiB", [](BootSpec& s) { s.image_size = 0x20000001; }, BootMessage::LimitsExceeded},
        {"NoSegments", [](BootSpec& s) { s.segment_count = 0; }, BootMessage::LimitsExceeded},
        {"SixtyFiveSegments", [](BootSpec& s) { s.segment_count = 65; }, BootMessage::LimitsExceeded},
        {"EntryAtImageEnd", [](BootSpec& s) { s.entry = 0x4000; }, BootMessage::LimitsExceeded},
        {"TooManyRelocations", [](BootSpec& s) { s.reloc_count = 1000001; }, BootMessage::LimitsExceeded},
        {"TooManyImports", [](BootSpec& s) { s.import_count = 100001; }, BootMessage::LimitsExceeded},
        {"HugeImportCount", [=](BootSpec& s) { s.import_count = kMax; }, BootMessage::LimitsExceeded},
        {"NoModules", [](BootSpec& s) { s.modules.clear(); }, BootMessage::InvalidModuleCount},
        {"SeventeenModules", [](BootSpec& s) { s.module_count = 17; }, BootMessage::InvalidModuleCount},
        {"TlsFileOverMemory", [](BootSpec& s) { s.tls.filesz = 32; }, BootMessage::InvalidEbootTls},
        {"TlsOverOneMiB", [](BootSpec& s) { s.tls.memsz = 0x100001; }, BootMessage::InvalidEbootTls},
        {"TlsAlignThree", [](BootSpec& s) { s.tls.align = 3; }, BootMessage::InvalidEbootTls},
        {"TlsAlignOverPage", [](BootSpec& s) { s.tls.align = 0x2000; }, BootMessage::InvalidEbootTls},
        {"TlsOffsetWraps", [=](BootSpec& s) { s.tls.offset = kMax - 3; }, BootMessage::InvalidEbootTls},
        {"TlsDataPastImage", [](BootSpec& s) { s.tls.offset = 0x3FFC; }, BootMessage::InvalidEbootTls},
        {"ModuleSizeZero", [](BootSpec& s) { s.modules[0].size = 0; }, BootMessage::InvalidModule},
        {"ModuleBaseAtEnd", [](BootSpec& s) { s.modules[0].base = 0x4000; }, BootMessage::InvalidModule},
        {"ModuleSizeWraps", [=](BootSpec& s) { s.modules[0].size = kMax; }, BootMessage::InvalidModule},
        {"ModuleInitBelowBase", [](BootSpec& s) { s.modules[0].init = 0x800; }, BootMessage::InvalidModule},
        {"ModuleInitAtEnd", [](BootSpec& s) { s.modules[0].init = 0x3000; }, BootMessage::InvalidModule},
        {"ModuleTlsIdEight", [](BootSpec& s) { s.modules[0].tls_module = 8; }, BootMessage::InvalidModule},
        {"ModuleTlsIdOne", [](BootSpec& s) { s.modules[0].tls_module = 1; }, BootMessage::InvalidModule},
        {"ModuleTlsFileOverMemory", [](BootSpec& s) { s.modules[0].tls_filesz = 0x11; }, BootMessage::InvalidModule},
        {"ModuleTlsWraps", [=](BootSpec& s) { s.modules[0].tls_memsz = kMax; }, BootMessage::InvalidModule},
        {"MoreBindingsThanImports", [](BootSpec& s) { s.binding_count = 3; }, BootMessage::InvalidBindingCount},
        {"BindingOutsideModules", [](BootSpec& s) { s.bindings[0].address = 0x3800; }, BootMessage::InvalidBinding},
        {"BindingIndexPastImports", [](BootSpec& s) { s.bindings[0].index = 2; }, BootMessage::InvalidBinding},
        {"BindingTypeThree", [](BootSpec& s) { s.bindings[0].type = 3; }, BootMessage::InvalidBinding},
        {"BindingTwiceForOneImport", [](BootSpec& s) { s.bindings.push_back({0, 0x1900, 1}); }, BootMessage::InvalidBinding},
        {"SegmentOffPage", [](BootSpec& s) { s.segments[1].vaddr = 0x2010; }, BootMessage::BadSegment},
        {"SegmentPastImage", [](BootSpec& s) { s.segments[1].memsz = 0x2001; }, BootMessage::BadSegment},
        {"SegmentSizeWraps", [=](BootSpec& s) { s.segments[1].memsz = kMax - 0xFFF; }, BootMessage::BadSegment},
        {"SegmentFlagsEight", [](BootSpec& s) { s.segments[0].flags = 8; }, BootMessage::BadSegment},
        {"NameWithoutNul", [](BootSpec& s) { s.unterminated_last_name = true; }, BootMessage::UnterminatedName},
        {"RelocationKindThree", [](BootSpec& s) { s.relocs[0].kind = 3; }, BootMessage::BadRelocation},
        {"ImageRelocationWithAddend", [](BootSpec& s) { s.relocs[0].addend = 1; }, BootMessage::BadRelocation},
        {"FunctionImportPastNames", [](BootSpec& s) { s.relocs[1].sym_or_val = 2; }, BootMessage::BadRelocation},
        {"FunctionImportNegative", [](BootSpec& s) { s.relocs[1].sym_or_val = -1; }, BootMessage::BadRelocation},
        {"FunctionImportWithAddend", [](BootSpec& s) { s.relocs[1].addend = 8; }, BootMessage::BadRelocation},
        {"DataAddendOfAPage", [](BootSpec& s) { s.relocs[2].addend = 4096; }, BootMessage::BadRelocation},
        {"DataAddendNegative", [](BootSpec& s) { s.relocs[2].addend = -8; }, BootMessage::BadRelocation},
        {"TargetAcrossSegments", [](BootSpec& s) { s.relocs[0].target = 0x1FFC; }, BootMessage::BadRelocation},
        {"TargetWraps", [=](BootSpec& s) { s.relocs[0].target = kMax - 3; }, BootMessage::BadRelocation},
        {"ModuleTlsOutsideSegments",
         [](BootSpec& s) { s.segments[1].memsz = 0x1000; s.tls = {}; s.procparam = 0; },
         BootMessage::UnmappedModule},
        {"ModuleInitInGap",
         [](BootSpec& s) { s.segments[0].memsz = 0x1000; s.bindings.clear(); s.modules[0].init = 0x1800; },
         BootMessage::UnmappedModule},
        {"ProcparamPastSegment", [](BootSpec& s) { s.procparam = 0x3FF0; }, BootMessage::UnmappedProcparam},
        {"ExportInGap",
         [](BootSpec& s) { s.segments[0].memsz = 0x1000; s.modules[0].init = 0; },
         BootMessage::UnmappedExport},
        {"FunctionExportInData", [](BootSpec& s) { s.bindings[0].address = 0x2100; }, BootMessage::ExportNotExecutable},
        {"ImageShort", [=](BootSpec& s) { s.truncate_at = layout(s).end - 1; }, BootMessage::BadImageSize},
        {"BytesAfterImage", [](BootSpec& s) { s.trailing = {0}; }, BootMessage::BadImageSize},
    };
    // EntryReturned is the message for getting through all of start-up, because the title's entry
    // returns at once; four cases expect it to show that their input is accepted. Init array
    // entries are module-relative: kReturnsOne - 0x1000 stores 0x10, while 0x3000 lies past the
    // module's 0x2000 bytes. An array at 0x1FF8 of 16 bytes ends at 0x2008, also past it.
    const std::vector<BootFailureCase> running = {
        {"DataRelocationOfFunctionExport", [](BootSpec& s) { s.relocs.push_back({0x2018, 2, 0, 0}); },
         BootMessage::ExportMismatch, "", false},
        {"EntryInData", [](BootSpec& s) { s.entry = kDataInModule; }, BootMessage::EntryNotExecutable, "", false},
        {"ModuleInitInData", [](BootSpec& s) { s.modules[0].init = kDataInModule; },
         BootMessage::InitNotExecutable, "", false},
        {"ModuleInitReturnsOne", [](BootSpec& s) { s.modules[0].init = kReturnsOne; },
         BootMessage::InitFailed, "", false},
        {"InitArrayEntryReturnsOne",
         [](BootSpec& s) { put_u64(s, 0x2200, kReturnsOne - 0x1000); },
         BootMessage::InitArrayFailed, manifest_with_init_array(0x1200, 8), false},
        {"InitArrayOutsideModule", [](BootSpec&) {}, BootMessage::ManifestArrayOutside,
         manifest_with_init_array(0x1FF8, 16), false},
        {"InitArrayEntryIntoData",
         [](BootSpec& s) { put_u64(s, 0x2200, kDataInModule - 0x1000); },
         BootMessage::ManifestEntryNotExecutable, manifest_with_init_array(0x1200, 8), false},
        {"InitArrayEntryOutsideModule",
         [](BootSpec& s) { put_u64(s, 0x2200, 0x3000); },
         BootMessage::ManifestArrayOutside, manifest_with_init_array(0x1200, 8), false},
        // Process parameters whose libc record (relocated, at 0x3A00) or its
        // value pointers lead outside the image.
        {"ProcparamLibcRecordOutside",
         [](BootSpec& s) { with_libc_param(s, false, 0, 0); }, BootMessage::ProcparamLibcRecord,
         "", false},
        {"ProcparamHeapSizeOutside", [](BootSpec& s) { with_libc_param(s, true, 0, 0x1234); },
         BootMessage::ProcparamHeapSize, "", false},
        {"ProcparamInitialSizeOutside", [](BootSpec& s) { with_libc_param(s, true, 3, ~0ull - 2); },
         BootMessage::ProcparamInitialSize, "", false},
        // A later segment over the same pages decides their access: here it
        // takes all access from the upper data page, which holds both TLS
        // templates and the process parameters.
        {"LaterSegmentTakesReadAccess", [](BootSpec& s) { s.segments.push_back({0x3000, 0x1000, 0}); },
         BootMessage::TlsTemplateUnreadable, "", false},
        {"ProcparamWithoutReadAccess",
         [](BootSpec& s) {
             // Both TLS templates share the page that loses access, and the case above shows they
             // are reported first. Removing them lets start-up reach the process parameters.
             s.tls = {};
             s.modules[0].tls_module = 0;
             s.segments.push_back({0x3000, 0x1000, 0});
         },
         BootMessage::ProcparamUnreadable, "", false},
        {"ProcparamValuesInsideEnterTheGame", [](BootSpec& s) { with_libc_param(s, true, 1, 0); },
         BootMessage::EntryReturned, "", false},
        {"EntryReturns", [](BootSpec&) {}, BootMessage::EntryReturned, "", false},
        // Gets past module start: an init of 0 means no initialiser.
        {"ModuleWithoutInitialiserEntersTheGame", [](BootSpec& s) { s.modules[0].init = 0; },
         BootMessage::EntryReturned, "", false},
        // Version 2 has no modules: entered right after the protections.
        {"VersionTwoEntersWithoutModules", [](BootSpec& s) { s.version = 2; },
         BootMessage::EntryReturned, "", false},
    };
    // Copies the second list after the first; found_by_reader, not position, is what tells the
    // tests apart.
    c.insert(c.end(), running.begin(), running.end());
    return c;
}

} // namespace ks::test
