/*
 * Works out which HEIF items the primary picture needs and builds a view of the file in which only
 * those items are visible. ItemsOfPrimaryPicture walks the "dimg" derivations from the primary, or
 * from the base of a "tmap", and then adds an alpha plane and EXIF. Make checks the declared sizes
 * against the pixel limit, writes a reduced "meta" box from the kept items, their references and
 * their joined property associations, and records four-byte patches: the old "meta" is renamed
 * "free", and boxes of size 0 get explicit sizes. Read and Direct then serve the original bytes
 * with the patches laid over them, followed by the new "meta" past the file's end. ReadHeifPrimary
 * runs these steps in that order.
 */
#include "imaging/codecs/HeifPrimaryView.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "imaging/Bitmap.h"
#include "imaging/codecs/ByteOrder.h"

namespace fotoshuttle {

namespace {

using ItemId = HeifItems::ItemId;

// Grids of grids and the like; deeper derivations are not pictures anyone writes.
constexpr int kMaxDerivationDepth = 8;

bool Contains(const std::vector<ItemId>& ids, ItemId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Adds what the item is derived from; false on a missing item or a derivation that loops.
bool AddDerivedFrom(const HeifItems& items, ItemId id, std::vector<ItemId>& path,
                    std::vector<ItemId>& kept) {
    // path holds the chain from the root down to id, so its length is the depth; once more than
    // kMaxDerivationDepth items are on it, the walk is refused the same way as a loop.
    if (path.size() > kMaxDerivationDepth) {
        return false;
    }
    path.push_back(id);
    for (ItemId source : items.ReferencedBy(id, "dimg")) {
        // A source already on path derives from itself and the recursion would never end; a source
        // that is not among the items has nothing to decode.
        if (items.FindItem(source) == nullptr || Contains(path, source)) {
            return false;
        }
        // kept is shared by the whole walk, so a source reached by another branch is neither added
        // twice nor walked again.
        if (Contains(kept, source)) {
            continue;  // a tile used twice
        }
        kept.push_back(source);
        if (!AddDerivedFrom(items, source, path, kept)) {
            return false;
        }
    }
    // Popped only on success; every caller here returns nullopt on false, so path is not restored
    // then.
    path.pop_back();
    return true;
}

bool IsAlphaPlane(const HeifItems& items, ItemId id) {
    // The auxC contents are four bytes of version and flags, then a NUL-terminated URN naming the
    // auxiliary type; one character needs at least five bytes.
    const std::optional<HeifItems::Property> auxC = items.FindProperty(id, "auxC");
    if (!auxC || auxC->contents.size() < 5) {
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(auxC->contents.data()) + 4,
                                auxC->contents.size() - 4);
    // Cut at the first NUL; with none, find returns npos and substr keeps all of the rest. Any
    // subtype bytes after the NUL are ignored.
    const std::string_view urn = text.substr(0, text.find('\0'));
    // The alpha URNs for HEVC, AVC and the CICP form; depth maps and other auxiliary pictures do
    // not match and are not kept.
    return urn == "urn:mpeg:hevc:2015:auxid:1" || urn == "urn:mpeg:avc:2015:auxid:1" ||
           urn == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// Every picture the primary needs, with the sizes its "ispe" and its grid or overlay declare,
// within the pixel limit.
bool WithinPixelLimit(const HeifItems& items, const std::vector<ItemId>& kept) {
    for (ItemId id : kept) {
        // Every id that ItemsOfPrimaryPicture returns was found with FindItem before it was added,
        // so for its list item is not null.
        const HeifItems::Item* item = items.FindItem(id);
        // The ispe contents are version and flags, then width and height as 32-bit big-endian
        // numbers; a shorter property is passed over rather than refused.
        if (const auto ispe = items.FindProperty(id, "ispe"); ispe && ispe->contents.size() >= 12) {
            if (!IsAcceptablePictureSize(ReadBigEndian32(ispe->contents.data() + 4),
                                         ReadBigEndian32(ispe->contents.data() + 8))) {
                return false;
            }
        }
        const bool grid = item->type == "grid";
        if (!grid && item->type != "iovl") {
            continue;
        }
        const std::optional<std::vector<std::uint8_t>> data = items.CopyItemData(id, 1 << 16);
        // grid: version, flags, rows and columns less one; overlay: version, flags, four fill
        // colours of 16 bits. Then the canvas, 16 or 32 bits a side by the flags.
        const std::size_t at = grid ? 4 : 2 + 8;
        if (!data || data->size() < 2) {
            continue;  // libheif refuses it as damaged
        }
        // Flag bit 0 picks 32-bit sides. A grid with it set reads width at bytes 4 to 7 and height
        // at 8 to 11, needing 12 bytes; an overlay with it clear reads 10 to 11 and 12 to 13,
        // needing 14.
        const int side = ((*data)[1] & 1) != 0 ? 4 : 2;
        // Too short to hold the canvas: it is left to the decoder, like damaged data, instead of
        // being refused here.
        if (data->size() < at + 2 * std::size_t(side)) {
            continue;
        }
        if (!IsAcceptablePictureSize(ReadUnsigned(data->data() + at, side, true),
                                     ReadUnsigned(data->data() + at + side, side, true))) {
            return false;
        }
    }
    return true;
}

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    const std::size_t at = out.size();
    // Grows out first so that WriteUnsigned writes into room that exists, most significant byte
    // first.
    out.resize(at + std::size_t(bytes));
    WriteUnsigned(out.data() + at, value, bytes, true);
}

void PutFourCc(std::vector<std::uint8_t>& out, std::string_view type) {
    out.insert(out.end(), type.begin(), type.end());
}

void PutBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Starts a box whose size is filled in by EndBox.
std::size_t BeginBox(std::vector<std::uint8_t>& out, std::string_view type) {
    const std::size_t start = out.size();
    // A four-byte size placeholder. The returned start is where EndBox writes the size, so nested
    // boxes must be ended innermost first.
    PutBigEndian(out, 0, 4);
    PutFourCc(out, type);
    return start;
}

bool EndBox(std::vector<std::uint8_t>& out, std::size_t start) {
    // The size counts the eight-byte header and everything appended since BeginBox.
    const std::size_t size = out.size() - start;
    // Larger boxes would need the 64-bit largesize form, which this writer does not produce.
    if (size > 0xFFFFFFFFu) {
        return false;
    }
    WriteBigEndian32(out.data() + start, static_cast<std::uint32_t>(size));
    return true;
}

// The references among the kept items; a reference to several pictures at once, which
// libheif 1.15 refuses for auxiliary pictures, thumbnails and metadata, names the primary.
std::vector<HeifItems::Reference> KeptReferences(const HeifItems& items,
                                                 const std::vector<ItemId>& kept) {
    // ItemsOfPrimaryPicture puts the primary first in kept.
    const ItemId primary = kept.front();
    std::vector<HeifItems::Reference> references;
    for (const HeifItems::Reference& reference : items.References()) {
        // A reference from an item that was dropped goes with it; targets that were dropped are
        // removed below, and a reference left with no target is omitted.
        if (!Contains(kept, reference.from)) {
            continue;
        }
        HeifItems::Reference reduced{reference.type, reference.from, {}};
        for (ItemId to : reference.to) {
            if (Contains(kept, to)) {
                reduced.to.push_back(to);
            }
        }
        if (reduced.to.empty()) {
            continue;
        }
        const bool single =
            reference.type == "auxl" || reference.type == "cdsc" || reference.type == "thmb";
        if (single && reduced.to.size() > 1) {
            // For example, an EXIF "cdsc" pointing at items 1 and 5 with primary 5 becomes one
            // pointing at 5 only; without the primary among the targets, the first kept target
            // stays.
            reduced.to = {Contains(reduced.to, primary) ? primary : reduced.to.front()};
        }
        references.push_back(std::move(reduced));
    }
    return references;
}

bool SameReferences(const std::vector<HeifItems::Reference>& a,
                    const std::vector<HeifItems::Reference>& b) {
    // Order counts: the same references listed in another order compare as different, and the only
    // effect is that the meta box is rewritten.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.type == y.type && x.from == y.from && x.to == y.to;
           });
}

// The item properties with their associations in one "ipma" box, as the standard has them:
// some writers spread them over several, which libavif refuses.
bool PutJoinedProperties(std::vector<std::uint8_t>& out, const HeifItems& items,
                         const HeifItems::Child& iprp) {
    std::vector<HeifItems::Association> joined;
    bool wideIds = false, wideIndices = false;
    // Associations of one item spread over several ipma boxes are merged into one entry, keeping
    // their order.
    for (const HeifItems::Association& association : items.Associations()) {
        auto same = std::find_if(joined.begin(), joined.end(),
                                 [&](const auto& a) { return a.item == association.item; });
        if (same == joined.end()) {
            joined.push_back({association.item, {}});
            same = joined.end() - 1;
        }
        same->indices.insert(same->indices.end(), association.indices.begin(),
                             association.indices.end());
        // An entry's property count is written in one byte, so more than 255 properties for one
        // item cannot be expressed.
        if (same->indices.size() > 255) {
            return false;
        }
        // Version 1 of ipma gives 32-bit item ids; flag bit 0 gives 15-bit property indices,
        // needed once any index exceeds 127.
        wideIds = wideIds || association.item > 0xFFFF;
        for (std::uint16_t index : association.indices) {
            wideIndices = wideIndices || (index & 0x7FFF) > 0x7F;
        }
    }
    const std::size_t box = BeginBox(out, "iprp");
    // A size field of 1 means a 64-bit largesize follows, so the header is 16 bytes.
    const std::size_t header = ReadBigEndian32(iprp.box.data()) == 1 ? 16 : 8;
    std::span<const std::uint8_t> children = iprp.box.subspan(header);
    // The other children (the property container) as they are.
    while (children.size() >= 8) {
        const std::uint64_t size = ReadBigEndian32(children.data());
        // A child whose size runs outside iprp makes the whole rewrite fail.
        if (size < 8 || size > children.size()) {
            return false;
        }
        // Every ipma child is dropped here and replaced by the single one written after the
        // others.
        if (FourCc(children.data() + 4) != "ipma") {
            PutBytes(out, children.first(std::size_t(size)));
        }
        children = children.subspan(std::size_t(size));
    }
    const std::size_t ipma = BeginBox(out, "ipma");
    // The version goes in the top byte and the flags in the low bits.
    PutBigEndian(out, std::uint32_t(wideIds ? 1 : 0) << 24 | (wideIndices ? 1u : 0u), 4);
    PutBigEndian(out, joined.size(), 4);
    for (const HeifItems::Association& association : joined) {
        PutBigEndian(out, association.item, wideIds ? 4 : 2);
        PutBigEndian(out, association.indices.size(), 1);
        for (std::uint16_t raw : association.indices) {
            // The essential flag is bit 15 of the stored index and is written as bit 7 in the
            // narrow form: raw 0x8003 becomes 0x83 narrow, or 0x8003 wide.
            const std::uint32_t index = raw & 0x7FFF;
            const bool essential = (raw & 0x8000) != 0;
            PutBigEndian(
                out,
                wideIndices ? (essential ? 0x8000u : 0u) | index : (essential ? 0x80u : 0u) | index,
                wideIndices ? 2 : 1);
        }
    }
    // ipma lies inside iprp, so it is ended first.
    return EndBox(out, ipma) && EndBox(out, box);
}

// The "meta" box with only the kept items and their references; empty when it cannot be
// written.
std::vector<std::uint8_t> ReducedMeta(const HeifItems& items, const std::vector<ItemId>& kept,
                                      const std::vector<HeifItems::Reference>& references) {
    const ItemId primary = kept.front();
    std::vector<std::uint8_t> out;
    const std::size_t meta = BeginBox(out, "meta");
    // The version and flags of the original meta box are copied unchanged.
    PutBigEndian(out, items.MetaVersionAndFlags(), 4);
    // Children are written in their original order: pitm, iinf and iref are rebuilt, iprp is
    // joined only when it holds several ipma boxes, and anything else is copied byte for byte.
    for (const HeifItems::Child& child : items.MetaChildren()) {
        if (child.type == "pitm") {
            const std::size_t pitm = BeginBox(out, "pitm");
            // A primary id above 16 bits needs pitm version 1.
            const int version = primary > 0xFFFF ? 1 : 0;
            PutBigEndian(out, std::uint32_t(version) << 24, 4);
            PutBigEndian(out, primary, version == 0 ? 2 : 4);
            EndBox(out, pitm);
        } else if (child.type == "iinf") {
            const std::size_t iinf = BeginBox(out, "iinf");
            // The 16-bit count of version 0 is used only when the source used it and the count
            // fits.
            const int version = items.ItemInfoVersion() == 0 && kept.size() <= 0xFFFF ? 0 : 1;
            PutBigEndian(out, std::uint32_t(version) << 24, 4);
            PutBigEndian(out, kept.size(), version == 0 ? 2 : 4);
            // Entries follow the order of the file's items, not the order of kept, and each is
            // copied whole, so its box size stays right.
            for (const HeifItems::Item& item : items.Items()) {
                if (!Contains(kept, item.id)) {
                    continue;
                }
                const std::size_t entry = out.size();
                PutBytes(out, item.box);
                const std::size_t header = ReadBigEndian32(item.box.data()) == 1 ? 16 : 8;
                if (item.id == primary && item.box.size() >= header + 4) {
                    // Shown, whatever a rendition derived from it said of it: the hidden flag
                    // is the lowest bit of the entry's flags.
                    out[entry + header + 3] &= 0xFE;
                }
            }
            EndBox(out, iinf);
        } else if (child.type == "iref") {
            // Without any kept reference no iref box is written at all.
            if (references.empty()) {
                continue;
            }
            // All ids in the box share one width: version 1 as soon as any id needs more than 16
            // bits.
            bool wide = false;
            for (const HeifItems::Reference& reference : references) {
                wide = wide || reference.from > 0xFFFF ||
                       std::any_of(reference.to.begin(), reference.to.end(),
                                   [](ItemId id) { return id > 0xFFFF; });
            }
            const int idBytes = wide ? 4 : 2;
            const std::size_t iref = BeginBox(out, "iref");
            PutBigEndian(out, std::uint32_t(wide ? 1 : 0) << 24, 4);
            for (const HeifItems::Reference& reference : references) {
                const std::size_t box = BeginBox(out, reference.type);
                PutBigEndian(out, reference.from, idBytes);
                PutBigEndian(out, reference.to.size(), 2);
                for (ItemId to : reference.to) {
                    PutBigEndian(out, to, idBytes);
                }
                EndBox(out, box);
            }
            EndBox(out, iref);
        } else if (child.type == "iprp" && items.AssociationBoxes() > 1) {
            if (!PutJoinedProperties(out, items, child)) {
                return {};
            }
        } else {
            PutBytes(out, child.box);
        }
    }
    if (!EndBox(out, meta)) {
        return {};
    }
    return out;
}

}  // namespace

std::optional<std::vector<ItemId>> ItemsOfPrimaryPicture(const HeifItems& items) {
    ItemId primary = items.Primary();
    const HeifItems::Item* item = items.FindItem(primary);
    if (item == nullptr) {
        return std::nullopt;
    }
    if (item->type == "tmap") {
        // An HDR rendition of the base picture and its gain map: the base is the SDR picture.
        const std::vector<ItemId> base = items.ReferencedBy(primary, "dimg");
        // Only the first "dimg" source counts as the base; any other source of the tmap is not
        // kept.
        if (base.empty() || items.FindItem(base.front()) == nullptr) {
            return std::nullopt;
        }
        primary = base.front();
    }
    // The primary goes first, which KeptReferences, ReducedMeta and Make rely on through front().
    std::vector<ItemId> kept{primary};
    std::vector<ItemId> path;
    if (!AddDerivedFrom(items, primary, path, kept)) {
        return std::nullopt;
    }
    // References that point at the primary: an "auxl" auxiliary is kept only when it is an alpha
    // plane, together with its own derivations, and a "cdsc" from an Exif item is kept on its own.
    // Thumbnails, depth maps and other metadata are not kept.
    for (const HeifItems::Reference& reference : items.References()) {
        if (!Contains(reference.to, primary) || Contains(kept, reference.from)) {
            continue;
        }
        const HeifItems::Item* from = items.FindItem(reference.from);
        if (from == nullptr) {
            continue;
        }
        if (reference.type == "auxl" && IsAlphaPlane(items, from->id)) {
            kept.push_back(from->id);
            // A successful walk leaves path empty, and clearing it keeps each walk's loop check to
            // its own chain.
            path.clear();
            if (!AddDerivedFrom(items, from->id, path, kept)) {
                return std::nullopt;
            }
        } else if (reference.type == "cdsc" && from->type == "Exif") {
            kept.push_back(from->id);
        }
    }
    return kept;
}

HeifPrimaryView::Made HeifPrimaryView::Make(std::span<const std::uint8_t> file,
                                            const HeifItems& items,
                                            const std::vector<ItemId>& needed) {
    // Declared sizes are checked before anything is built, so an oversized picture is refused
    // early.
    if (!WithinPixelLimit(items, needed)) {
        return {.view = std::nullopt, .refusal = Refusal::TooLarge};
    }
    HeifPrimaryView view;
    view.m_file = file;
    const std::vector<HeifItems::Reference> references = KeptReferences(items, needed);
    // Unchanged when the primary is the file's own, every item is needed, no reference was reduced
    // and the properties sit in at most one ipma box; m_meta then stays empty and Changed() is
    // false.
    if (needed.front() == items.Primary() && needed.size() == items.Items().size() &&
        SameReferences(references, items.References()) && items.AssociationBoxes() <= 1) {
        return {.view = std::move(view), .refusal = std::nullopt};
    }
    std::vector<std::uint8_t> meta = ReducedMeta(items, needed, references);
    // A box that runs to the end of the file would take in the appended one: it gets its size.
    std::vector<Patch> patches;
    // Walks the top-level boxes by their sizes.
    for (std::uint64_t at = 0; at + 8 <= file.size();) {
        std::uint64_t size = ReadBigEndian32(file.data() + at);
        if (size == 1 && at + 16 <= file.size()) {
            size = ReadUnsigned(file.data() + at + 8, 8, true);
        } else if (size == 0) {
            size = file.size() - at;
            // A size that does not fit in 32 bits cannot be patched in; clearing meta falls back
            // to the unchanged view.
            if (size > 0xFFFFFFFFu) {
                meta.clear();
                break;
            }
            Patch patch{at, {}};
            WriteBigEndian32(patch.bytes, static_cast<std::uint32_t>(size));
            patches.push_back(patch);
        }
        // The walk stops at the first malformed size, and boxes beyond it are not patched.
        if (size < 8 || size > file.size() - at) {
            break;
        }
        at += size;
    }
    if (meta.empty()) {
        // Not expressible; libheif reads the file as it stands and says what it makes of it.
        return {.view = std::move(view), .refusal = std::nullopt};
    }
    // Four bytes into the original meta box lies its type; writing "free" there hides it from
    // readers, while its size and every offset in the file stay as they were.
    Patch free{std::uint64_t(items.MetaBox().data() - file.data()) + 4, {'f', 'r', 'e', 'e'}};
    patches.push_back(free);
    view.m_patches = std::move(patches);
    view.m_meta = std::move(meta);
    return {.view = std::move(view), .refusal = std::nullopt};
}

HeifPrimary ReadHeifPrimary(std::span<const std::uint8_t> file) {
    HeifPrimary primary;
    primary.items = HeifItems::Read(file);
    if (!primary.items) {
        return primary;
    }
    std::optional<std::vector<ItemId>> needed = ItemsOfPrimaryPicture(*primary.items);
    if (!needed) {
        // The items were read, but the primary or something it needs is missing or its derivations
        // loop.
        primary.refusal = HeifPrimaryView::Refusal::Damaged;
        return primary;
    }
    primary.needed = std::move(*needed);
    HeifPrimaryView::Made made = HeifPrimaryView::Make(file, *primary.items, primary.needed);
    primary.view = std::move(made.view);
    primary.refusal = made.refusal;
    return primary;
}

const std::uint8_t* HeifPrimaryView::Direct(std::uint64_t offset, std::size_t length) const {
    // Bounds are checked against the whole view, the file and the new meta together.
    if (offset > Size() || length > Size() - offset) {
        return nullptr;
    }
    // Past the file everything is new meta, and the check above keeps the range inside it.
    if (offset >= m_file.size()) {
        return m_meta.data() + (offset - m_file.size());
    }
    // A range that crosses from the file into the new meta is not in one piece.
    if (length > m_file.size() - offset) {
        return nullptr;
    }
    for (const Patch& patch : m_patches) {
        // Any overlap with a patch's four bytes needs Read. With a patch at 4, offset 0 and length
        // 8 overlap it, while offset 8 and length 4 do not, since 8 < 8 fails.
        if (patch.offset < offset + length && offset < patch.offset + 4) {
            return nullptr;
        }
    }
    return m_file.data() + offset;
}

bool HeifPrimaryView::Read(std::uint64_t offset, void* out, std::size_t length) const {
    if (offset > Size() || length > Size() - offset) {
        return false;
    }
    if (length == 0) {
        return true;  // libheif asks for nothing, at times with no place to put it
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    if (offset < m_file.size()) {
        const std::size_t fromFile =
            std::size_t(std::min<std::uint64_t>(length, m_file.size() - offset));
        std::memcpy(bytes, m_file.data() + offset, fromFile);
        // Patches are laid over the copied file bytes; only the bytes of each patch that fall
        // inside the copied range are written.
        for (const Patch& patch : m_patches) {
            for (std::uint64_t i = 0; i < 4; ++i) {
                if (patch.offset + i >= offset && patch.offset + i < offset + fromFile) {
                    bytes[patch.offset + i - offset] = patch.bytes[i];
                }
            }
        }
        bytes += fromFile;
        length -= fromFile;
        offset += fromFile;
    }
    if (length > 0) {
        // Here offset is at or past the file's end, so the rest comes from the new meta.
        std::memcpy(bytes, m_meta.data() + (offset - m_file.size()), length);
    }
    return true;
}

}  // namespace fotoshuttle
