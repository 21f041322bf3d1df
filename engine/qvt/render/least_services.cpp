/*
 * Keeps the texture-quality load callable while it does no work.
 */
#include "engine/qvt/render/least_services.h"

void TextureQualityLoadTables() {}
