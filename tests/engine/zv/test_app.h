// The least application object a test needs: constructing it makes it the
// process's application.
#pragma once

#include "engine/zv/application.h"

namespace zvtest {

class TestApp : public zv::Application {
public:
    int onMainLoop() override { return mainLoopResult; }
    int mainLoopResult = 0;
};

}  // namespace zvtest
