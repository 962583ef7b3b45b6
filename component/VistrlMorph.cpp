#include "component/Vistrl.h"
