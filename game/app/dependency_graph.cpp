#include "game/app/application.h"

#include "engine/zv/events.h"

#include <vector>

namespace qx {

// The calling order of the engine's ordered subscriber lists. Groups named
// "reserved:..." hold places for subscribers of subsystems that settle their
// own names when they arrive.
const std::uint8_t* dependencyGraphBlock(std::size_t* size) {
    static const std::vector<std::uint8_t> block = [] {
        zv::DependencyGraphWriter w;
        w.addList(u"zv::ITimer",
                  {u"sound::ManagerImplOpenAL", u"ui::ManagerImpl", u"reserved:timer:3",
                   u"reserved:timer:4", u"reserved:timer:5", u"reserved:timer:6",
                   u"reserved:timer:7", u"reserved:timer:8", u"reserved:timer:9",
                   u"qx::SoundManager"});
        // The dialogs are prepared before the manager clears the target and
        // draws them.
        w.addList(u"hw3d::IRender",
                  {u"ui::_PrepareRender", u"ui::ManagerImpl", u"reserved:render:3",
                   u"reserved:render:4", u"reserved:render:5", u"reserved:render:6",
                   u"reserved:render:7"});
        w.addList(u"render::IRenderScene",
                  {u"reserved:scene:1", u"reserved:scene:2", u"reserved:scene:3",
                   u"reserved:scene:4", u"reserved:scene:5", u"reserved:scene:6",
                   u"reserved:scene:7", u"reserved:scene:8", u"reserved:scene:9",
                   u"reserved:scene:10"});
        return w.build();
    }();
    *size = block.size();
    return block.data();
}

}  // namespace qx
