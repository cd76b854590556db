#include "tools/ks_prepare/image_check.h"

#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/fail.h"

#include <map>
#include <span>
#include <string>

namespace ks {
namespace {

constexpr const char* kExecutable = "eboot.bin";

// The image's words as start-up will find them once the runtime applied the
// relocations: an image-relative relocation points into the image, an
// import bound to a module's export at that export, any other import and
// any unrelocated address somewhere the preparation cannot know.
class LinkedWords final : public ImageWords {
public:
    explicit LinkedWords(const LinkedImage& image) : image_(image.base.image) {
        for (const RelocEntry& r : image.base.relocs) relocs_[r.target] = &r;  // the last one wins
        for (const BindingEntry& b : image.bindings) bound_[b.index] = b.address;
    }

    ImageWord word(uint64_t offset) const override {
        for (auto it = relocs_.lower_bound(offset >= 7 ? offset - 7 : 0);
             it != relocs_.end() && it->first < offset + 8; ++it) {
            // A relocation over part of the word leaves bytes of an address
            // the runtime picks.
            if (it->first != offset) return {ImageWord::Kind::Elsewhere, 0};
            const RelocEntry& r = *it->second;
            const auto target = static_cast<uint64_t>(r.sym_or_val);
            if (r.kind == kRelocImageRelative) return {ImageWord::Kind::Image, target};
            const auto bound = bound_.find(target);
            if (bound == bound_.end()) return {ImageWord::Kind::Elsewhere, 0};
            return {ImageWord::Kind::Image, bound->second + static_cast<uint64_t>(r.addend)};
        }
        const uint64_t value = read_u64_le(image_.data() + offset);
        if (value <= kPlainWordLimit) return {ImageWord::Kind::Plain, value};
        return {ImageWord::Kind::Elsewhere, value};
    }

private:
    const std::vector<uint8_t>& image_;
    std::map<uint64_t, const RelocEntry*> relocs_;
    std::map<uint64_t, uint64_t> bound_;
};

ImageModule image_module(const ModuleTableEntry& e) {
    return {e.base, e.size, e.init, e.tls_address, e.tls_memsz, e.tls_filesz, e.tls_module};
}

// The file of the module holding `address`; the executable when none does.
std::string holder(const LinkedImage& image, uint64_t address) {
    for (const ModuleTableEntry& m : image.modules)
        if (address >= m.base && address - m.base < m.size) return m.file;
    return kExecutable;
}

} // namespace

void refuse_image(const std::string& where, ImageRule rule) {
    fail(where + ": " + image_rule_text(rule) + " (the runtime would refuse the image)");
}

void check_base_image(const BaseResult& base) {
    const BootImageLayout layout{base.size, kSegmentPageSize, base.entry, 0, {}, base.segments, {}};
    if (ImageRule r = check_entry(layout); r != ImageRule::Ok) refuse_image(kExecutable, r);
}

void check_linked_image(const LinkedImage& image, const std::vector<ImageInitArrays>& init_arrays) {
    const BaseResult& base = image.base;
    std::vector<ImageModule> modules;
    for (const ModuleTableEntry& e : image.modules) modules.push_back(image_module(e));
    const ImageTls tls{image.tls.vaddr, image.tls.filesz, image.tls.memsz, image.tls.align};
    const BootImageLayout layout{base.size, kSegmentPageSize, base.entry, image.procparam, tls, base.segments,
                                 modules};
    // One module alone, so that a broken rule names its module: without the
    // executable's process parameters and TLS, which the whole image's
    // checks cover after the modules'.
    const auto alone = [&](size_t i) {
        BootImageLayout one = layout;
        one.procparam = 0;
        one.tls = {};
        one.modules = std::span<const ImageModule>(modules).subspan(i, 1);
        return one;
    };
    const auto name_of = [&](uint64_t index) { return "import " + base.names.at(index); };

    // The boot image reader's rules, in its order.
    for (size_t i = 0; i < modules.size(); ++i)
        if (ImageRule r = check_module_record(layout, modules[i]); r != ImageRule::Ok)
            refuse_image(image.modules[i].file, r);
    for (const BindingEntry& b : image.bindings)
        if (ImageRule r = check_export_in_module(layout, b.address); r != ImageRule::Ok) refuse_image(name_of(b.index), r);
    for (size_t i = 0; i < modules.size(); ++i)
        if (ImageRule r = check_modules_mapped(alone(i)); r != ImageRule::Ok) refuse_image(image.modules[i].file, r);
    if (ImageRule r = check_modules_mapped(layout); r != ImageRule::Ok) refuse_image(kExecutable, r);
    for (const BindingEntry& b : image.bindings)
        if (ImageRule r = check_export_mapped(layout, b.address, b.type); r != ImageRule::Ok)
            refuse_image(holder(image, b.address) + ": " + name_of(b.index), r);

    // Start-up's: bound imports are used, and modules started, only with the
    // linked-modules flag.
    const bool linked = (base.flags & 1) != 0;
    if (linked) {
        std::map<uint64_t, const BindingEntry*> bound;
        for (const BindingEntry& b : image.bindings) bound[b.index] = &b;
        for (const RelocEntry& r : base.relocs) {
            if (r.kind == kRelocImageRelative) continue;
            const auto found = bound.find(static_cast<uint64_t>(r.sym_or_val));
            if (found == bound.end()) continue;
            const BindingEntry& b = *found->second;
            if (ImageRule rule = check_native_binding(layout, b.address, b.type, r.kind, static_cast<uint64_t>(r.addend));
                rule != ImageRule::Ok)
                refuse_image(name_of(b.index), rule);
        }
    }
    if (ImageRule r = check_entry(layout); r != ImageRule::Ok) refuse_image(kExecutable, r);
    if (!linked) return;
    const LinkedWords words(image);
    const std::span<const ImageInitArrays> arrays(init_arrays);
    for (size_t i = 0; i < modules.size(); ++i)
        if (ImageRule r = check_module_start(alone(i), i < arrays.size() ? arrays.subspan(i, 1) : arrays.subspan(0, 0), words);
            r != ImageRule::Ok)
            refuse_image(image.modules[i].file, r);
    if (ImageRule r = check_module_start(layout, arrays, words); r != ImageRule::Ok) refuse_image(kExecutable, r);
}

} // namespace ks
