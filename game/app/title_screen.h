// The main menu's layered title picture: which layers show and which
// picture each shows (one of them the hero, others the companions won),
// laid out by "cwd:/data/declarations/mainmenu.cfg" and kept in the
// player's profile so that it survives restarts.
#pragma once

#include "engine/servlib/text/fixed_string.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx {

class TitleScreenManager {
public:
    using picture_t = zv::FixedString<32>;

    struct LayerSetup {
        std::uint32_t heroLayer = 0;
        picture_t noHeroImage;
        picture_t heroes[3];
        std::uint32_t heroCount = 0;
        std::vector<picture_t> layers;  // bottom to top, lower-cased
    };

    // Creates the one instance ("Secondary init attempted" when it exists).
    static void init();
    // Deletes it ("Secondary term attempted" when there is none).
    static void term();
    static TitleScreenManager* instance();

    // Chooses the hero picture of class 0..2 and shows the companions the
    // session's hero has won; -1 shows the no-hero picture. Saves.
    void setMainHero(std::int32_t heroClass);
    // Shows or hides the layer showing that picture (any case), then saves.
    void showLayerImage(const char16_t* picture);
    void hideLayerImage(const char16_t* picture);
    // The layer's picture; empty for an unknown layer.
    const char16_t* getLayerImage(std::uint32_t layer) const;
    bool isLayerVisible(std::uint32_t layer) const;
    std::int32_t heroClass() const { return heroClass_; }
    const LayerSetup* setup() const { return setup_.get(); }

    // Reads a layout file; false with a logged reason.
    bool _loadLayerSetup(const char16_t* path);

private:
    TitleScreenManager();
    void setVisibility(const char16_t* picture, bool shown);
    void save();

    std::int32_t heroClass_ = -1;
    std::unique_ptr<LayerSetup> setup_;
    std::vector<std::uint8_t> visible_;
};

}  // namespace qx
