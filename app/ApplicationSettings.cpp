#include "app/ApplicationSettings.h"
