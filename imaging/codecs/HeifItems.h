#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace fotoshuttle {

// The items of a HEIF or AVIF file as its "meta" box lists them: what each item is, how items
// refer to each other, their properties and where their data lies. Read from the whole file in
// memory; every span points into that file and lives as long as it does.
class HeifItems {
  public:
    using ItemId = std::uint32_t;

    struct Item {
        ItemId id = 0;
        std::string_view type;              // "hvc1", "av01", "grid", "Exif", "tmap" ...
        bool hidden = false;                // a tile or an auxiliary picture, not for showing
        std::span<const std::uint8_t> box;  // the whole "infe" box
    };

    struct Reference {
        std::string_view type;  // "dimg", "auxl", "cdsc", "thmb", "prem" ...
        ItemId from = 0;
        std::vector<ItemId> to;
    };

    struct Property {
        std::string_view type;
        std::span<const std::uint8_t> box;       // header included
        std::span<const std::uint8_t> contents;  // after the header
    };

    struct Extent {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;  // 0: to the end of the file or the "idat"
    };

    struct Location {
        int constructionMethod = 0;  // 0: in the file, 1: in the "idat" box
        std::uint64_t baseOffset = 0;
        std::vector<Extent> extents;
    };

    // The "meta" box's child boxes, as they stand.
    struct Child {
        std::string_view type;
        std::span<const std::uint8_t> box;
    };

    // Nullopt when the file has no "meta" box this reader can make sense of.
    static std::optional<HeifItems> Read(std::span<const std::uint8_t> file);

    ItemId Primary() const { return m_primary; }
    const std::vector<Item>& Items() const { return m_items; }
    const Item* FindItem(ItemId id) const;
    const std::vector<Reference>& References() const { return m_references; }
    // The items that `from` refers to by references of the type, in their order.
    std::vector<ItemId> ReferencedBy(ItemId from, std::string_view type) const;
    // The first property of the type associated with the item.
    std::optional<Property> FindProperty(ItemId id, std::string_view type) const;
    // The properties associated with the item, in association order.
    std::vector<Property> PropertiesOf(ItemId id) const;
    const Location* FindLocation(ItemId id) const;

    // Which properties an item has, as the "ipma" boxes list them.
    struct Association {
        ItemId item = 0;
        std::vector<std::uint16_t> indices;  // from 1; 0x8000 marks an essential property
    };
    const std::vector<Association>& Associations() const { return m_associations; }
    // How many "ipma" boxes the associations come from; the standard allows one.
    int AssociationBoxes() const { return m_associationBoxes; }
    // The item's bytes as its location gives them, in one piece when they lie in one extent
    // (tiles do), else nullopt: callers copy scattered extents with CopyItemData.
    std::optional<std::span<const std::uint8_t>> ContiguousItemData(ItemId id) const;
    // The item's bytes joined; nullopt when they are not all in the file, or more than maxBytes.
    std::optional<std::vector<std::uint8_t>> CopyItemData(ItemId id, std::size_t maxBytes) const;

    // Where "meta" stands in the file, and its version and flags with its children.
    std::span<const std::uint8_t> MetaBox() const { return m_meta; }
    std::uint32_t MetaVersionAndFlags() const { return m_metaVersionAndFlags; }
    const std::vector<Child>& MetaChildren() const { return m_children; }
    int ItemInfoVersion() const { return m_iinfVersion; }
    int ReferenceVersion() const { return m_irefVersion; }

  private:
    std::span<const std::uint8_t> m_file;
    std::span<const std::uint8_t> m_meta;
    std::span<const std::uint8_t> m_idat;
    std::uint32_t m_metaVersionAndFlags = 0;
    std::vector<Child> m_children;
    ItemId m_primary = 0;
    int m_iinfVersion = 0;
    int m_irefVersion = 0;
    std::vector<Item> m_items;
    std::vector<Reference> m_references;
    std::vector<Property> m_properties;  // "ipco" order; association indices count from 1
    std::vector<Association> m_associations;
    int m_associationBoxes = 0;
    std::vector<std::pair<ItemId, Location>> m_locations;
};

// The four-character type at p as a view.
inline std::string_view FourCc(const std::uint8_t* p) {
    return {reinterpret_cast<const char*>(p), 4};
}

}  // namespace fotoshuttle
