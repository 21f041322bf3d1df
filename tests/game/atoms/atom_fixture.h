// The world tests' atom kind and location (atom_support.h) with the world
// tests' fixture.
#pragma once

#include "tests/game/atoms/atom_support.h"
#include "tests/game/location/world_fixture.h"
