// Where the window's wording finds visibleName: the kit's header, under its former name.
#pragma once

#include "ui/controls/visible_text.h"
