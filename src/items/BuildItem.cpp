// ItemDefManager: building item bodies from template strings ("Name" or "Name(p1,p2,...)")
// and from armour sets. Main thread only; reads the loaded definitions.
#include <algorithm>
#include <cstring>
#include <string>

#include "items/HexToBytes.h"
#include "items/ItemDefManager.h"

namespace zelk {

namespace {

// Comma-separated items of text; empty items are skipped (consecutive commas count as one).
std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> items;
    size_t start = 0;
    // The views point into text, so text must outlive the result. For example, "a,,b," gives "a"
    // and "b".
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > start) items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// Field indices other than the three named ones land in attributes, counted from kFirstAttribute.
uint8_t* FieldAddress(ItemData& item, size_t field) {
    switch (field) {
        case ItemTemplate::kGraphicalOptions:
            return item.graphicalOptions;
        case ItemTemplate::kUpgradeComponent:
            return &item.upgradeComponent;
        case ItemTemplate::kColor:
            return item.color;
        default:
            return &item.attributes[field - ItemTemplate::kFirstAttribute];
    }
}

// Views need not end in a null, so they are copied before being passed to the printf-style Warn.
std::string Text(std::string_view view) {
    return std::string(view);
}

}  // namespace

bool ItemDefManager::BuildItem(std::string_view templateString, ItemData& item, std::string_view extraMods) const {
    std::vector<std::string_view> params;
    int index;
    // "Name(aa,bb)" gives the name "Name" and the parameters "aa" and "bb". With no closing
    // parenthesis, the whole rest of the string is the list. Without an opening parenthesis there
    // are no parameters, and every variable field keeps its template text.
    const size_t open = templateString.find('(');
    if (open != std::string_view::npos) {
        std::string_view list = templateString.substr(open + 1);
        const size_t close = list.find(')');
        if (close != std::string_view::npos) list = list.substr(0, close);
        index = FindTemplate(templateString.substr(0, open));
        // An unknown name returns false without a warning from this function.
        if (index < 0) return false;
        params = SplitList(list);
        if (params.empty()) {
            Warn("ItemDefManager::BuildItem", __LINE__, "Item template invalid");
            return false;
        }
    } else {
        index = FindTemplate(templateString);
        if (index < 0) return false;
    }

    const ItemTemplate& entry = templates_[static_cast<size_t>(index)];
    size_t next = 0;  // the next unused parameter; fields first, then the variable mods
    // FillMods continues from where FillFields stopped, so field parameters must come before mod
    // parameters in the list.
    if (!FillFields(entry, params, next, item)) return false;
    if (!FillMods(entry, extraMods, params, next, item)) return false;

    // These are set only after both fills succeed. On failure the item is left partly written.
    std::memset(item.ownerName, 0, sizeof item.ownerName);
    item.quantity = 1;
    item.profession = static_cast<uint32_t>(entry.profession);
    return true;
}

bool ItemDefManager::FillFields(const ItemTemplate& entry, const std::vector<std::string_view>& params, size_t& next,
                                ItemData& item) const {
    // A variable field without a parameter is not an error: it keeps the template's own text.
    auto take = [&](std::string_view& param) {
        if (next < params.size()) {
            param = params[next++];
            return true;
        }
        Warn("ItemDefManager::BuildItem", __LINE__, "Not enough parameters in template.");
        return false;
    };

    std::string_view itemIdName = entry.itemIdName;
    // The result of take is not checked. Without a parameter the template's own name is looked up,
    // though take still logs a warning.
    if (entry.itemIdNameVariable) take(itemIdName);
    const int itemId = FindItemId(itemIdName, entry.profession);
    if (itemId < 0) return false;
    HexToBytes(itemIds_[static_cast<size_t>(itemId)].id, item.itemId, sizeof item.itemId);

    for (size_t f = 0; f < ItemTemplate::kFixedFields; ++f) {
        const TemplateField& field = entry.fixed[f];
        const size_t width = ItemTemplate::Width(f);
        uint8_t* dest = FieldAddress(item, f);
        if (!field.variable) {
            std::memcpy(dest, field.bytes.data(), width);
            continue;
        }
        std::string_view param;
        if (!take(param)) {
            std::memcpy(dest, field.text.data(), width);  // the characters themselves, x = 0x78
            continue;
        }
        // Each byte takes two hex characters, so a 2-byte field needs a 4-character parameter such
        // as "0a1b".
        if (param.size() != 2 * width) {
            Warn("ItemDefManager::BuildItem", __LINE__, "Template parameter incorrect for %s: Param: %s",
                 ItemTemplate::Label(f), Text(param).c_str());
            return false;
        }
        HexToBytes(param, dest, width);
    }

    std::string_view nameIdName = entry.itemNameId;
    if (entry.itemNameIdVariable) take(nameIdName);
    const int nameId = FindNameId(nameIdName);
    if (nameId < 0) return false;
    const NameIdEntry& name = nameIds_[static_cast<size_t>(nameId)];
    // byteLength is at most 20: longer name ids are refused when the table is read.
    item.nameIdLength = name.byteLength;
    // The copy is capped at the size of nameId, while nameIdLength keeps the table's length.
    HexToBytes(name.id, item.nameId, std::min<size_t>(name.byteLength, sizeof item.nameId));
    return true;
}

bool ItemDefManager::FillMods(const ItemTemplate& entry, std::string_view extraMods,
                              const std::vector<std::string_view>& params, size_t& next, ItemData& item) const {
    // Mods are cleared first, so a rebuild into a used item keeps none of its old mods. When the
    // template has no mods, extraMods are not read either.
    item.modCount = 0;
    std::memset(item.mods, 0, sizeof item.mods);
    if (entry.mods.empty()) return true;

    const std::string text = entry.mods + Text(extraMods);
    const std::vector<std::string_view> list = SplitList(text);
    // The list is read as value, name, value, name, and an odd last value is paired with an empty
    // name. For example, "xxxx,Fire,0100,Ice" with one parameter "0a0b" left gives Fire the value
    // 0a0b and Ice the value 0100.
    for (size_t i = 0; i < list.size(); i += 2) {
        // The count is checked before each addition, so the list may hold at most kMaxMods pairs.
        if (item.modCount == ItemData::kMaxMods) {
            Warn("ItemDefManager::BuildItem", __LINE__, "Item Creation failed. More than %zu mods. Item: %s",
                 ItemData::kMaxMods, entry.name.c_str());
            return false;
        }
        std::string_view value = list[i];
        const std::string_view modName = i + 1 < list.size() ? list[i + 1] : std::string_view();
        if (value.size() != 4) {
            Warn("ItemDefManager::BuildItem", __LINE__, "Item Creation failed. Mod values are incorrect. Param: %s",
                 Text(value).c_str());
            return false;
        }
        // A value such as "0x10" that mixes x with digits is refused. Only an all-x value takes a
        // parameter.
        if (value.find_first_of("xX") != std::string_view::npos) {
            if (value != "xxxx" && value != "XXXX") {
                Warn("ItemDefManager::BuildItem", __LINE__, "Improper X designation in mod.");
                return false;
            }
            // Every variable mod takes a parameter of its own, in mod order.
            if (next >= params.size()) {
                Warn("ItemDefManager::BuildItem", __LINE__, "Improper amount of mod parameters.");
                return false;
            }
            const std::string_view param = params[next++];
            if (param.size() != 4) {
                Warn("ItemDefManager::BuildItem", __LINE__, "Mod template variables not proper length. MOD: %s",
                     Text(param).c_str());
                return false;
            }
            value = param;
        }
        const int mod = FindMod(modName);
        if (mod < 0) return false;
        uint8_t* slot = item.mods[item.modCount];
        // Each slot holds two bytes of value followed by two bytes of mod id.
        HexToBytes(value, slot, 2);
        HexToBytes(mods_[static_cast<size_t>(mod)].id, slot + 2, 2);
        ++item.modCount;
    }
    return true;
}

bool ItemDefManager::CreateArmorPiece(std::string_view setName, ItemData& item, int piece, int32_t profession) const {
    const int set = FindArmorSet(setName, profession);
    // An unknown set and a piece outside 0 to kPieces - 1 give the same warning.
    if (set < 0 || piece < 0 || piece >= static_cast<int>(ArmorSet::kPieces)) {
        Warn("ItemDefManager::CreateArmorPiece", __LINE__, "Armor piece creation failed. Name: %s Piece: %d",
             Text(setName).c_str(), piece);
        return false;
    }
    const ArmorSet& entry = armorSets_[static_cast<size_t>(set)];
    // The set's additionalMods are appended to the mods of the piece's template.
    return BuildItem(entry.pieces[static_cast<size_t>(piece)], item, entry.additionalMods);
}

}  // namespace zelk
