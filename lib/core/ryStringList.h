#pragma once

// A list of strings that owns its members (filled by ryString::Split and friends).
#include "ryList.h"
#include "ryString.h"
