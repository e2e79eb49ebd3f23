/*
 * Finds the first top-level "meta" box of a file held in memory and fills a HeifItems from its
 * "pitm", "iinf", "iref", "iprp" ("ipco" and "ipma"), "iloc" and "idat" children. BoxAt and
 * BoxesIn split box headers. Cursor reads the fields inside a box and remembers a short read, so
 * each step checks for failure once, after all its reads. Any box that does not fit makes Read
 * return nullopt rather than a partial result, and caps on counts bound the work. The lookups then
 * scan the stored vectors in order, and the two data methods turn a Location into bytes of the
 * file or of the "idat".
 */
#include "imaging/codecs/HeifItems.h"

#include <algorithm>
#include <cstring>

#include "imaging/codecs/ByteOrder.h"

namespace fotoshuttle {

namespace {

// Far more than any camera writes (an iPhone photograph has 123 items); a file beyond these is
// refused rather than walked without end.
constexpr std::size_t kMaxItems = 1 << 16;
// An "iref" box lists at most this many targets per reference, and an "iloc" entry with more
// extents than kMaxExtents is refused.
constexpr std::size_t kMaxReferencesPerItem = 1 << 16;
constexpr std::size_t kMaxExtents = 1 << 12;

// Each span points into the data that was split: whole is the header and contents, and contents
// starts after the 8- or 16-byte header.
struct Box {
    std::string_view type;
    std::span<const std::uint8_t> whole;
    std::span<const std::uint8_t> contents;
};

// The box at the start of data; nullopt when its header or its size does not fit.
std::optional<Box> BoxAt(std::span<const std::uint8_t> data) {
    // A header needs at least a 32-bit size and a four-character type.
    if (data.size() < 8) {
        return std::nullopt;
    }
    std::uint64_t size = ReadBigEndian32(data.data());
    std::size_t header = 8;
    // Size 1 means a 64-bit size follows the type, so the header grows to 16 bytes. Size 0 means
    // the box runs to the end of data.
    if (size == 1) {
        if (data.size() < 16) {
            return std::nullopt;
        }
        size = ReadUnsigned(data.data() + 8, 8, true);
        header = 16;
    } else if (size == 0) {
        size = data.size();
    }
    // A size below the header would leave negative contents, so a declared size of 5 with an
    // 8-byte header is refused, as is any size beyond the data.
    if (size < header || size > data.size()) {
        return std::nullopt;
    }
    return Box{FourCc(data.data() + 4), data.first(size), data.subspan(header, size - header)};
}

// The boxes one after another in data; nullopt when one does not fit.
std::optional<std::vector<Box>> BoxesIn(std::span<const std::uint8_t> data) {
    std::vector<Box> boxes;
    while (!data.empty()) {
        const std::optional<Box> box = BoxAt(data);
        // The cap is checked before pushing, so at most kMaxItems boxes come back. Each box is at
        // least its header long, so every pass advances and the loop ends.
        if (!box || boxes.size() >= kMaxItems) {
            return std::nullopt;
        }
        boxes.push_back(*box);
        data = data.subspan(box->whole.size());
    }
    return boxes;
}

// Reads big-endian numbers from the front of a span, remembering whether it ran short.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> data) : m_data(data) {}

    // A zero-width field reads as 0 without failing, which "iloc" relies on for sizes of 0. Once
    // the cursor has failed, it stays failed and every later read gives 0.
    std::uint64_t Read(int bytes) {
        if (bytes == 0) {
            return 0;
        }
        if (m_failed || m_data.size() < std::size_t(bytes)) {
            m_failed = true;
            return 0;
        }
        const std::uint64_t value = ReadUnsigned(m_data.data(), bytes, true);
        m_data = m_data.subspan(std::size_t(bytes));
        return value;
    }
    std::string_view ReadFourCc() {
        if (m_failed || m_data.size() < 4) {
            m_failed = true;
            return {};
        }
        const std::string_view value = FourCc(m_data.data());
        m_data = m_data.subspan(4);
        return value;
    }
    // Skip also sets the failure flag when the data runs short, and nothing ever clears it.
    void Skip(std::size_t bytes) {
        if (m_data.size() < bytes) {
            m_failed = true;
            return;
        }
        m_data = m_data.subspan(bytes);
    }
    bool Failed() const { return m_failed; }
    std::size_t Left() const { return m_data.size(); }

  private:
    std::span<const std::uint8_t> m_data;
    bool m_failed = false;
};

// "infe" is a full box: its version and 24 flags come first, and flag bit 0 marks the item hidden.
// Version 2 has a 16-bit id and version 3 or above a 32-bit one. A short read anywhere gives
// nullopt.
std::optional<HeifItems::Item> ReadItemEntry(const Box& infe) {
    Cursor in(infe.contents);
    const auto version = static_cast<int>(in.Read(1));
    const auto flags = static_cast<std::uint32_t>(in.Read(3));
    HeifItems::Item item;
    item.box = infe.whole;
    item.hidden = (flags & 1) != 0;
    if (version < 2) {
        // The old form names no type: such an item is nothing we show.
        item.id = static_cast<HeifItems::ItemId>(in.Read(2));
    } else {
        item.id = static_cast<HeifItems::ItemId>(in.Read(version == 2 ? 2 : 4));
        in.Skip(2);  // protection index
        item.type = in.ReadFourCc();
    }
    if (in.Failed()) {
        return std::nullopt;
    }
    return item;
}

}  // namespace

std::optional<HeifItems> HeifItems::Read(std::span<const std::uint8_t> file) {
    HeifItems items;
    items.m_file = file;
    // The top-level "meta" box; readers take the first.
    std::optional<Box> meta;
    // The walk stops at the first "meta", so boxes after it are never checked. A box that does not
    // fit before it fails the whole read.
    for (std::span<const std::uint8_t> rest = file; !rest.empty();) {
        const std::optional<Box> box = BoxAt(rest);
        if (!box) {
            return std::nullopt;
        }
        if (box->type == "meta") {
            meta = box;
            break;
        }
        rest = rest.subspan(box->whole.size());
    }
    // "meta" is a full box, so 4 bytes of version and flags come before its children.
    if (!meta || meta->contents.size() < 4) {
        return std::nullopt;
    }
    items.m_meta = meta->whole;
    items.m_metaVersionAndFlags = ReadBigEndian32(meta->contents.data());
    const std::optional<std::vector<Box>> children = BoxesIn(meta->contents.subspan(4));
    if (!children) {
        return std::nullopt;
    }
    bool havePrimary = false, haveItems = false;
    for (const Box& child : *children) {
        // Every child is recorded in order, whether this reader knows its type or not.
        items.m_children.push_back({child.type, child.whole});
        Cursor in(child.contents);
        // Version 0 gives a 16-bit primary id and later versions a 32-bit one. havePrimary holds
        // only when the id was read whole.
        if (child.type == "pitm") {
            const auto version = static_cast<int>(in.Read(1));
            in.Skip(3);
            items.m_primary = static_cast<ItemId>(in.Read(version == 0 ? 2 : 4));
            havePrimary = !in.Failed();
        } else if (child.type == "iinf") {
            items.m_iinfVersion = static_cast<int>(in.Read(1));
            in.Skip(3);
            // The entry count is skipped and the entries are found by splitting the rest into
            // boxes; any box that is not "infe" is passed over.
            in.Skip(items.m_iinfVersion == 0 ? 2 : 4);  // the count; the boxes tell
            if (in.Failed()) {
                return std::nullopt;
            }
            // contents.size() - in.Left() is what the cursor has consumed. For "iinf" version 0
            // that is 4 + 2 = 6 bytes, so the entries start at offset 6.
            const auto entries = BoxesIn(child.contents.subspan(child.contents.size() - in.Left()));
            if (!entries) {
                return std::nullopt;
            }
            for (const Box& entry : *entries) {
                if (entry.type != "infe") {
                    continue;
                }
                const std::optional<Item> item = ReadItemEntry(entry);
                if (!item) {
                    return std::nullopt;
                }
                items.m_items.push_back(*item);
            }
            // An "iinf" with no "infe" still counts as present.
            haveItems = true;
        } else if (child.type == "iref") {
            items.m_irefVersion = static_cast<int>(in.Read(1));
            in.Skip(3);
            // Version 0 uses 16-bit ids for both the source and the targets, and later versions
            // use 32-bit ids.
            const int idBytes = items.m_irefVersion == 0 ? 2 : 4;
            if (in.Failed()) {
                return std::nullopt;
            }
            const auto references =
                BoxesIn(child.contents.subspan(child.contents.size() - in.Left()));
            if (!references) {
                return std::nullopt;
            }
            for (const Box& box : *references) {
                // Each child box is one reference whose box type is the reference type: a source
                // id, a 16-bit count, then that many target ids. Bytes after the last target are
                // ignored.
                Cursor ref(box.contents);
                Reference reference;
                reference.type = box.type;
                reference.from = static_cast<ItemId>(ref.Read(idBytes));
                const std::size_t count = ref.Read(2);
                for (std::size_t i = 0; i < count && i < kMaxReferencesPerItem; ++i) {
                    reference.to.push_back(static_cast<ItemId>(ref.Read(idBytes)));
                }
                if (ref.Failed()) {
                    return std::nullopt;
                }
                items.m_references.push_back(std::move(reference));
            }
        } else if (child.type == "iprp") {
            const auto boxes = BoxesIn(child.contents);
            if (!boxes) {
                return std::nullopt;
            }
            for (const Box& box : *boxes) {
                // Later "ipco" boxes are read only while no properties have been taken, and
                // properties keep their box order for the 1-based association indices.
                if (box.type == "ipco" && items.m_properties.empty()) {
                    const auto properties = BoxesIn(box.contents);
                    if (!properties) {
                        return std::nullopt;
                    }
                    for (const Box& property : *properties) {
                        items.m_properties.push_back(
                            {property.type, property.whole, property.contents});
                    }
                } else if (box.type == "ipma") {
                    Cursor ipma(box.contents);
                    const auto version = static_cast<int>(ipma.Read(1));
                    // Flag bit 0 selects 2-byte entries with 15-bit indices; otherwise entries are
                    // 1 byte with 7-bit indices. The top bit of each entry marks the property
                    // essential.
                    const bool wide = (ipma.Read(3) & 1) != 0;
                    const std::size_t entries = ipma.Read(4);
                    for (std::size_t e = 0; e < entries && !ipma.Failed(); ++e) {
                        if (e >= kMaxItems) {
                            return std::nullopt;
                        }
                        Association association;
                        association.item = static_cast<ItemId>(ipma.Read(version < 1 ? 2 : 4));
                        const std::size_t count = ipma.Read(1);
                        for (std::size_t i = 0; i < count; ++i) {
                            const std::uint64_t raw = ipma.Read(wide ? 2 : 1);
                            // Both widths are normalised to 15 index bits plus 0x8000 for
                            // essential. A narrow 0x83 becomes 0x8003 (index 3, essential), and a
                            // wide 0x0005 stays 5.
                            const std::uint64_t essential = raw & (wide ? 0x8000 : 0x80);
                            association.indices.push_back(static_cast<std::uint16_t>(
                                (raw & (wide ? 0x7FFF : 0x7F)) | (essential ? 0x8000 : 0)));
                        }
                        items.m_associations.push_back(std::move(association));
                    }
                    if (ipma.Failed()) {
                        return std::nullopt;
                    }
                    // Associations from every "ipma" box are appended to one list, and this counts
                    // the boxes they came from.
                    ++items.m_associationBoxes;
                }
            }
        } else if (child.type == "iloc") {
            const auto version = static_cast<int>(in.Read(1));
            in.Skip(3);
            // The 16 bits hold four 4-bit widths: offset, length, base offset, then index
            // (versions 1 and 2) or reserved (version 0). For example, 0x4400 gives 4-byte offsets
            // and lengths and no base offset.
            const auto sizes = static_cast<int>(in.Read(2));
            const int offsetSize = sizes >> 12 & 15;
            const int lengthSize = sizes >> 8 & 15;
            const int baseOffsetSize = sizes >> 4 & 15;
            const int indexSize = version >= 1 ? sizes & 15 : 0;
            // Only widths of 0, 4 or 8 bytes are accepted, and versions above 2 are refused.
            const auto valid = [](int size) { return size == 0 || size == 4 || size == 8; };
            if (version > 2 || !valid(offsetSize) || !valid(lengthSize) || !valid(baseOffsetSize) ||
                !valid(indexSize)) {
                return std::nullopt;
            }
            const std::size_t count = in.Read(version < 2 ? 2 : 4);
            for (std::size_t i = 0; i < count && !in.Failed(); ++i) {
                if (i >= kMaxItems) {
                    return std::nullopt;
                }
                const auto id = static_cast<ItemId>(in.Read(version < 2 ? 2 : 4));
                Location location;
                if (version >= 1) {
                    // From version 1 on, a 16-bit field holds the construction method in its low 4
                    // bits.
                    location.constructionMethod = static_cast<int>(in.Read(2) & 15);
                }
                in.Skip(2);  // data reference index: 0, this file
                location.baseOffset = in.Read(baseOffsetSize);
                const std::size_t extents = in.Read(2);
                if (extents > kMaxExtents) {
                    return std::nullopt;
                }
                for (std::size_t e = 0; e < extents; ++e) {
                    // With an index width of 0 this skips nothing.
                    in.Skip(std::size_t(indexSize));
                    Extent extent;
                    extent.offset = in.Read(offsetSize);
                    extent.length = in.Read(lengthSize);
                    location.extents.push_back(extent);
                }
                // Locations keep file order, so for a repeated id FindLocation returns the first
                // one.
                items.m_locations.emplace_back(id, std::move(location));
            }
            if (in.Failed()) {
                return std::nullopt;
            }
        } else if (child.type == "idat") {
            // The "idat" contents are the source for construction method 1; a later "idat"
            // replaces an earlier one.
            items.m_idat = child.contents;
        }
    }
    // Only "pitm" and "iinf" are required; a file without references, properties or locations
    // still reads.
    if (!havePrimary || !haveItems) {
        return std::nullopt;
    }
    return items;
}

// This is a linear search that returns the first item with the id. The pointer stays valid only
// while m_items is unchanged.
const HeifItems::Item* HeifItems::FindItem(ItemId id) const {
    const auto found =
        std::find_if(m_items.begin(), m_items.end(), [id](const Item& i) { return i.id == id; });
    return found != m_items.end() ? &*found : nullptr;
}

// Targets from every matching reference box are concatenated in stored order, so a duplicated box
// gives duplicated ids.
std::vector<HeifItems::ItemId> HeifItems::ReferencedBy(ItemId from, std::string_view type) const {
    std::vector<ItemId> to;
    for (const Reference& reference : m_references) {
        if (reference.from == from && reference.type == type) {
            to.insert(to.end(), reference.to.begin(), reference.to.end());
        }
    }
    return to;
}

std::vector<HeifItems::Property> HeifItems::PropertiesOf(ItemId id) const {
    std::vector<Property> properties;
    for (const Association& association : m_associations) {
        if (association.item != id) {
            continue;
        }
        // The essential bit is masked off and the 1-based index checked. Index 0, or one past the
        // "ipco" count, is skipped silently.
        for (std::uint32_t raw : association.indices) {
            const std::uint32_t index = raw & 0x7FFF;
            if (index >= 1 && index <= m_properties.size()) {
                properties.push_back(m_properties[index - 1]);
            }
        }
    }
    return properties;
}

// The full property list is built first, then the first property of the type is returned.
std::optional<HeifItems::Property> HeifItems::FindProperty(ItemId id, std::string_view type) const {
    for (const Property& property : PropertiesOf(id)) {
        if (property.type == type) {
            return property;
        }
    }
    return std::nullopt;
}

const HeifItems::Location* HeifItems::FindLocation(ItemId id) const {
    for (const auto& [item, location] : m_locations) {
        if (item == id) {
            return &location;
        }
    }
    return nullptr;
}

// Only a single extent from the file (method 0) or the "idat" (method 1) qualifies; other methods
// give nullopt.
std::optional<std::span<const std::uint8_t>> HeifItems::ContiguousItemData(ItemId id) const {
    const Location* location = FindLocation(id);
    if (location == nullptr || location->extents.size() != 1 || location->constructionMethod > 1) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> source =
        location->constructionMethod == 0 ? m_file : m_idat;
    const Extent& extent = location->extents.front();
    const std::uint64_t start = location->baseOffset + extent.offset;
    // start < baseOffset catches a 64-bit wraparound of the sum. For example, base 100 plus offset
    // 20 in a 1000-byte file gives start 120.
    if (start < location->baseOffset || start > source.size()) {
        return std::nullopt;
    }
    // Length 0 means the rest of the source, so in that example the length is 1000 - 120 = 880.
    const std::uint64_t length = extent.length == 0 ? source.size() - start : extent.length;
    if (length > source.size() - start) {
        return std::nullopt;
    }
    return source.subspan(std::size_t(start), std::size_t(length));
}

std::optional<std::vector<std::uint8_t>> HeifItems::CopyItemData(ItemId id,
                                                                 std::size_t maxBytes) const {
    const Location* location = FindLocation(id);
    if (location == nullptr || location->constructionMethod > 1) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> source =
        location->constructionMethod == 0 ? m_file : m_idat;
    std::vector<std::uint8_t> data;
    // Extents are joined in order, and an item with no extents gives an empty vector.
    for (const Extent& extent : location->extents) {
        const std::uint64_t start = location->baseOffset + extent.offset;
        if (start < location->baseOffset || start > source.size()) {
            return std::nullopt;
        }
        const std::uint64_t length = extent.length == 0 ? source.size() - start : extent.length;
        // data.size() never exceeds maxBytes, so maxBytes - data.size() is the budget left and
        // cannot wrap.
        if (length > source.size() - start || length > maxBytes - data.size()) {
            return std::nullopt;
        }
        data.insert(data.end(), source.begin() + std::ptrdiff_t(start),
                    source.begin() + std::ptrdiff_t(start + length));
    }
    return data;
}

}  // namespace fotoshuttle
