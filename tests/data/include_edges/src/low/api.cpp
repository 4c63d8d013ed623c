// The low module reaching up: the edge the check must refuse.
#include "high/api.hpp"
