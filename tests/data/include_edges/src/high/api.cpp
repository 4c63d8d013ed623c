#include "low/api.hpp"
