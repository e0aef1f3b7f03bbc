#include "mapping_tree.h"

