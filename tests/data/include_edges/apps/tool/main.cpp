#include "high/api.hpp"
#include "low/api.hpp"
