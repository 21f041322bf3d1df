/*
 * Keeps the menu picture as a list of layers, each a picture name in the layout with a matching
 * flag in visible_. The constructor reads the layout file first and then lays the profile's slots
 * over it; a layer's index is also its slot number. Later changes alter the name or the flag in
 * memory, and save() copies the visible layers back to the profile and serializes it. If the
 * layout could not be used, visible_ stays empty, and the index checks turn the other methods into
 * near no-ops. init() must run before instance() gives an object.
 */
#include "game/app/title_screen.h"

#include "game/app/app_log.h"
#include "game/app/profile_manager.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/fileadv/json.h"
#include "engine/fileadv/text.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"
#include "engine/zv/stream.h"
#include "engine/zv/text.h"

#include <algorithm>

#include <string>

namespace qx {

namespace {

constexpr const char16_t* kLayoutFile = u"cwd:/data/declarations/mainmenu.cfg";
constexpr const char16_t* kSource = u"manager_titlescreen";

// Owned here: made by init(), deleted and set back to null by term(), so init() can be called
// again after term().
TitleScreenManager* g_titleScreen = nullptr;

// The companions' pictures by hero class (row) and companion (column).
struct CompanionPicture {
    const char* name;
    const char16_t* picture;
};
constexpr CompanionPicture kCompanions[3][3] = {
    {{"eliza", u"hero0-1.png"}, {"dendra", u"hero0-2.png"}, {"annette", u"hero0-3.png"}},
    {{"martin", u"hero1-1.png"}, {"roin", u"hero1-2.png"}, {"amarimon", u"hero1-3.png"}},
    {{"barristan_witt", u"hero2-1.png"}, {"lariel", u"hero2-2.png"}, {"lucia", u"hero2-3.png"}},
};

void titleError(std::uint32_t line, const char16_t* function, const char16_t* text, const char16_t* tail = nullptr) {
    logRecord(zv::LOG_ERROR, kSource, line, function, text, tail);
}

// Layer names are stored through this function and setVisibility passes its argument through it
// too, which is what makes the match ignore case. Only A to Z are folded; other letters stay as
// they are, and null gives an empty name.
TitleScreenManager::picture_t lowerCased(const char16_t* text) {
    TitleScreenManager::picture_t out(text != nullptr ? text : u"");
    std::u16string lower(out.c_str());
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return TitleScreenManager::picture_t(lower.c_str());
}

// Whether the hero has won the companion: some "addon3_companion_<name>_<n>_<letter>"
// variable (n 1..3, letter a..b) holds a text.
bool heroHasCompanion(logic_unit_c* hero, const char* name) {
    // For "roin" the names tried run from addon3_companion_roin_1_a, addon3_companion_roin_1_b up
    // to addon3_companion_roin_3_b, six in all. The first one with a non-empty text settles the
    // answer.
    for (int n = 1; n <= 3; ++n)
        for (char letter = 'a'; letter <= 'b'; ++letter) {
            const std::string var =
                "addon3_companion_" + std::string(name).substr(0, 63) + "_" + std::to_string(n) + "_" + letter;
            const logic_var_c* v = hero->vars().find(var.c_str());
            if (v != nullptr && !v->get_str_value().empty()) return true;
        }
    return false;
}

// The layout's text as UTF-16: a UTF-16 file as it is, anything else read as
// UTF-8 (plain ASCII included; a signature is skipped). Empty when the file
// cannot be read.
std::u16string readLayoutText(const char16_t* path) {
    if (char16_t* wide = fileadv::loadTextFile(path)) {
        std::u16string text(wide);
        zv::free(wide);
        return text;
    }
    zv::StreamReadMemory stream(path);
    if (!stream.isOpen()) return {};
    // A negative size counts as 0. The string is later cut to the bytes really read, so a short
    // read leaves no zero bytes at the end.
    std::string bytes(static_cast<std::size_t>(std::max(stream.getSize(), 0)), '\0');
    std::uint32_t got = 0;
    if (!bytes.empty()) stream.read(bytes.data(), 1, static_cast<std::uint32_t>(bytes.size()), &got);
    bytes.resize(got);
    // The search is pinned to position 0, so only a signature at the very start is skipped.
    const std::size_t skip = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    // The extra unit is room for the terminator: 13 bytes with a signature give 13 - 3 + 1 = 11
    // units. The text is then cut at its first zero.
    std::u16string text(bytes.size() - skip + 1, u'\0');  // UTF-8 never gives more units than bytes
    zv::utf8ToWide(bytes.c_str() + skip, text.data(), static_cast<std::uint32_t>(text.size()));
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    if (text.empty()) text.push_back(u' ');  // an empty file is read, and then fails to parse
    return text;
}

}  // namespace

void TitleScreenManager::init() {
    if (g_titleScreen != nullptr) {
        titleError(__LINE__, u"qx::TitleScreenManager::init", u"Secondary init attempted");
        return;
    }
    g_titleScreen = new TitleScreenManager();
}

void TitleScreenManager::term() {
    if (g_titleScreen == nullptr) {
        titleError(__LINE__, u"qx::TitleScreenManager::term", u"Secondary term attempted");
        return;
    }
    delete g_titleScreen;
    g_titleScreen = nullptr;
}

TitleScreenManager* TitleScreenManager::instance() { return g_titleScreen; }

TitleScreenManager::TitleScreenManager() {
    if (!_loadLayerSetup(kLayoutFile)) {
        titleError(__LINE__, u"qx::TitleScreenManager::TitleScreenManager", u"Failed to load titlescreen layer config");
        return;
    }
    // The hero layer must be a valid index, which also proves there is at least one layer for
    // visible_[0] below. A negative hero_layer fails here as well: -1 became 4294967295 when it
    // was stored as unsigned.
    if (setup_->layers.size() <= setup_->heroLayer) {
        titleError(__LINE__, u"qx::TitleScreenManager::TitleScreenManager",
                   u"Invalid layer array size, cannot create correct layout");
        return;
    }
    ProfileManager& profile = ProfileManager::Instance();
    profile.load();
    // Everything starts hidden. A profile slot with a length shows its layer and replaces the
    // picture named by the layout, so the player's saved state wins over the file.
    visible_.assign(setup_->layers.size(), 0);
    for (std::uint32_t i = 0; i < setup_->layers.size(); ++i) {
        const ProfileManager::slot_s slot = profile.get_slot(i);
        if (slot.length == 0) continue;
        visible_[i] = 1;
        setup_->layers[i] = picture_t(slot.text);
    }
    // The bottom layer and the hero layer show whatever the profile holds; a hero layer left
    // without a name falls back to the no-hero picture.
    visible_[0] = 1;
    visible_[setup_->heroLayer] = 1;
    if (setup_->layers[setup_->heroLayer].length() == 0) setup_->layers[setup_->heroLayer] = setup_->noHeroImage;
}

bool TitleScreenManager::_loadLayerSetup(const char16_t* path) {
    const char16_t* fn = u"qx::TitleScreenManager::_loadLayerSetup";
    std::u16string text = readLayoutText(path);
    if (text.empty()) {
        titleError(__LINE__, fn, u"Failed to open config file: ", path);
        return false;
    }
    fileadv::JsonEntry root;
    if (!root.parse(text.data())) {
        titleError(__LINE__, fn, u"cannot parse config file: ", path);
        return false;
    }
    // The old layout is replaced only once the text has parsed. If a mandatory attribute is
    // missing after that, the new layout stays, filled as far as reading got, and the caller gets
    // false.
    setup_ = std::make_unique<LayerSetup>();
    bool ok = true;
    if (const fileadv::JsonEntry* hero = root.findChild(u"hero_layer", fileadv::JsonEntry::TYPE_INT)) {
        setup_->heroLayer = static_cast<std::uint32_t>(hero->intValue());
    } else {
        titleError(__LINE__, fn, u"Config doesn't contain mandatory hero_layer attribute");
        ok = false;
    }
    if (ok) {
        if (const fileadv::JsonEntry* none = root.findChild(u"no_hero_image", fileadv::JsonEntry::TYPE_STRING)) {
            setup_->noHeroImage = picture_t(none->stringValue());
        } else {
            titleError(__LINE__, fn, u"Config doesn't contain mandatory no_hero_image attribute");
            ok = false;
        }
    }
    if (ok) {
        if (const fileadv::JsonEntry* heroes = root.findChild(u"heroes", fileadv::JsonEntry::TYPE_ARRAY)) {
            // The array holds three pictures, so reading stops at three. An entry without a string
            // takes no index; the index a picture gets is the hero class it is used for.
            for (const fileadv::JsonEntry* h = heroes->firstChild(); h != nullptr && setup_->heroCount < 3;
                 h = h->next())
                if (h->stringValue() != nullptr) setup_->heroes[setup_->heroCount++] = picture_t(h->stringValue());
        } else {
            titleError(__LINE__, fn, u"Config doesn't contain mandatory heroes array");
            ok = false;
        }
    }
    if (ok) {
        if (const fileadv::JsonEntry* layers = root.findChild(u"layers", fileadv::JsonEntry::TYPE_ARRAY)) {
            // The order in the file is the layer index, counting only entries that have a string.
            // Names are folded here so that setVisibility can compare them directly.
            for (const fileadv::JsonEntry* l = layers->firstChild(); l != nullptr; l = l->next())
                if (l->stringValue() != nullptr) setup_->layers.push_back(lowerCased(l->stringValue()));
        } else {
            titleError(__LINE__, fn, u"Config doesn't contain mandatory layers array");
            ok = false;
        }
    }
    root.clear();
    return ok;
}

void TitleScreenManager::setVisibility(const char16_t* picture, bool shown) {
    if (!setup_) return;
    const picture_t wanted = lowerCased(picture);
    // Only the first layer with this picture changes; an unknown picture changes nothing. visible_
    // is checked too, as it can be shorter than the layer list when the constructor gave up early.
    for (std::uint32_t i = 0; i < setup_->layers.size() && i < visible_.size(); ++i) {
        if (setup_->layers[i] != wanted) continue;
        visible_[i] = shown ? 1 : 0;
        ProfileManager::slot_s slot;
        if (shown) {
            // Hiding sends the slot without any picture text. When showing, at most kSlotUnits - 1
            // units are copied, so a long name is cut to fit.
            slot.length = std::min<std::uint32_t>(wanted.length(), ProfileManager::kSlotUnits - 1);
            std::copy(wanted.c_str(), wanted.c_str() + slot.length, slot.text);
        }
        ProfileManager::Instance().set_slot(slot, i);
        return;
    }
}

void TitleScreenManager::save() {
    ProfileManager& profile = ProfileManager::Instance();
    for (std::uint32_t i = 0; setup_ && i < visible_.size(); ++i) {
        // Hidden layers are passed over because their slots were already reset when they were
        // hidden, by setVisibility or setMainHero. The profile is serialized even when there is no
        // layout.
        if (visible_[i] != 1) continue;
        ProfileManager::slot_s slot;
        const picture_t& picture = setup_->layers[i];
        slot.length = std::min<std::uint32_t>(picture.length(), ProfileManager::kSlotUnits - 1);
        std::copy(picture.c_str(), picture.c_str() + slot.length, slot.text);
        profile.set_slot(slot, i);
    }
    profile.serialize();
}

void TitleScreenManager::setMainHero(std::int32_t heroClass) {
    // The class is recorded before it is checked, so heroClass() answers the last value asked for,
    // even one that is refused below.
    heroClass_ = heroClass;
    const bool laidOut = setup_ && setup_->heroLayer < visible_.size();
    if (heroClass == -1) {
        // Only the hero picture changes here; companions that are showing stay visible.
        if (laidOut) setup_->layers[setup_->heroLayer] = setup_->noHeroImage;
        save();
        return;
    }
    if (heroClass < 0 || heroClass > 2) {
        titleError(__LINE__, u"qx::TitleScreenManager::setMainHero", u"Invalid heroclass (must be [0, 2]");
        save();
        return;
    }
    if (!laidOut) {
        save();
        return;
    }
    ProfileManager& profile = ProfileManager::Instance();
    // Clears the previous hero's companions, both in memory and in the profile, before the new
    // ones are looked up. Layer 0 and the hero layer are left alone.
    for (std::uint32_t i = 1; i < visible_.size(); ++i) {
        if (i == setup_->heroLayer) continue;
        visible_[i] = 0;
        profile.set_slot(ProfileManager::slot_s{}, i);
    }
    logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
    if (hero != nullptr) {
        // All nine companions are tried, not just the row of heroClass: what counts is the
        // variables of the session's hero. Without a session or hero no companion is shown.
        for (const auto& row : kCompanions)
            for (const CompanionPicture& companion : row)
                if (heroHasCompanion(hero, companion.name)) {
                    setVisibility(companion.picture, true);
                    save();
                }
    }
    // When the layout names fewer heroes than the class needs, the hero layer keeps the picture it
    // had.
    if (static_cast<std::uint32_t>(heroClass) < setup_->heroCount)
        setup_->layers[setup_->heroLayer] = setup_->heroes[heroClass];
    save();
}

void TitleScreenManager::showLayerImage(const char16_t* picture) {
    setVisibility(picture, true);
    save();
}

void TitleScreenManager::hideLayerImage(const char16_t* picture) {
    setVisibility(picture, false);
    save();
}

const char16_t* TitleScreenManager::getLayerImage(std::uint32_t layer) const {
    return setup_ && layer < setup_->layers.size() ? setup_->layers[layer].c_str() : u"";
}

bool TitleScreenManager::isLayerVisible(std::uint32_t layer) const {
    // The bound is visible_, not the layer list, so each layer reads as hidden when the
    // constructor could not use the layout.
    return layer < visible_.size() && visible_[layer] == 1;
}

}  // namespace qx
