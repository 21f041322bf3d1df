#include "engine/zv/callbacker.h"

namespace {
CallbackerBase* g_globalLists = nullptr;
}

CallbackerBase::CallbackerBase(bool global) : global_(global) {
    if (global_) {
        nextGlobal_ = g_globalLists;
        g_globalLists = this;
    }
}

CallbackerBase::~CallbackerBase() {
    if (!global_) return;
    for (CallbackerBase** p = &g_globalLists; *p != nullptr; p = &(*p)->nextGlobal_)
        if (*p == this) {
            *p = nextGlobal_;
            return;
        }
}

void ReleaseGlobalCallbackLists() {
    for (CallbackerBase* l = g_globalLists; l != nullptr; l = l->nextGlobal_) l->ReleaseList();
}
