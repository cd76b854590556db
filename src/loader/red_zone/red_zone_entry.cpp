/*
 * Turns a loaded image into a list of function starts and runs the segment pass over them: the
 * frame header is found, decoded and its table read, and a failure in any of these returns false
 * before anything is registered or patched. Registration has to come before the pass and the
 * summary, which looks the module up by address. s_module_registered is shared with
 * ForgetRedZoneImage, which resets it together with the registry.
 */
#include "loader/red_zone/red_zone_entry.h"

#include <cstdio>

#include "loader/red_zone/eh_frame_header.h"
#include "loader/red_zone/patch_module.h"
#include "loader/red_zone/segment_pass.h"

namespace ks::loader::red_zone {
namespace {

bool s_module_registered = false;

void print_summary(const RedZonePatchStats& s, uint64_t segment_start, uint64_t area_size) {
    // No module is found when the segment start was cut to the image end, and the usage is then
    // printed as 0.
    PatchModule* module = GetContainingModule(segment_start);
    const size_t used = module ? module->trampolines.getSize() : 0;
    using ull = unsigned long long;
    std::printf("[RedZone AOT] Static patching complete: %llu functions scanned (%llu red-zone "
                "functions), %llu / %llu memory accesses protected (%llu short, %llu stack-dep, "
                "%llu control-flow, %llu unrelocatable), %zu / %zu bytes trampolines used.\n",
                ull(s.functions_scanned), ull(s.red_zone_functions), ull(s.protected_accesses),
                ull(s.candidate_accesses), ull(s.short_candidates), ull(s.stack_dependent),
                ull(s.control_flow), ull(s.unrelocatable), used, size_t(area_size));
}

} // namespace

RedZonePatchStats PatchRedZoneMemoryInstructions(uint64_t segment_start, uint64_t segment_size,
                                                 std::vector<uint64_t> function_starts) {
    return PatchSegmentStatically(segment_start, segment_size, std::move(function_starts));
}

void ForgetRedZoneImage() {
    ForgetPatchModules();
    // Without this reset the next image would not be registered.
    s_module_registered = false;
}

} // namespace ks::loader::red_zone

bool aot_patch_redzone(uint8_t* image, uint64_t image_size, uint64_t segment_offset,
                       uint64_t segment_size, uint8_t* area, uint64_t area_size) {
    using namespace ks::loader::red_zone;
    using ull = unsigned long long;
    if (!image || image_size == 0 || segment_size == 0 || !area || area_size == 0) {
        std::fputs("[RedZone AOT] Invalid parameters\n", stderr);
        return false;
    }
    const auto found = Dwarf::FindEhFrameHdr(image, image_size);
    if (!found) {
        std::fputs("[RedZone AOT] .eh_frame_hdr pattern not found in image\n", stderr);
        return false;
    }
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    const auto header = Dwarf::DecodeEHHdr(base + *found, image_size - *found);
    if (!header) {
        std::fprintf(stderr, "[RedZone AOT] Failed to decode .eh_frame_hdr at image +0x%llx\n",
                     ull(*found));
        return false;
    }
    const auto starts = Dwarf::DecodeEHHdrTable(*header, base + image_size);
    if (!starts) {
        std::fprintf(stderr, "[RedZone AOT] Failed to decode EH table (fde_count: %zu)\n",
                     size_t(header->fde_count));
        return false;
    }
    std::printf("[RedZone AOT] Found .eh_frame_hdr at image +0x%llx (%zu functions registered in "
                "DWARF EH table)\n",
                ull(*found), starts->size());
    // Later calls keep the first registration, so further segments of the same image go on filling
    // the trampoline area given first.
    if (!s_module_registered) {
        RegisterPatchModule(base, image_size, area, area_size);
        s_module_registered = true;
    }
    // The segment is cut to the image.
    const uint64_t offset = segment_offset < image_size ? segment_offset : image_size;
    // Comparing with the space left avoids an overflowing sum: image size 0x1000, offset 0xC00 and
    // segment size 0x800 give 0x400. An offset past the image gives 0.
    const uint64_t size = segment_size < image_size - offset ? segment_size : image_size - offset;
    RedZonePatchStats stats;
    // An empty range skips the pass but still prints a summary of zeros and counts as success.
    if (size != 0) stats = PatchRedZoneMemoryInstructions(base + offset, size, *starts);
    print_summary(stats, base + offset, area_size);
    return true;
}
