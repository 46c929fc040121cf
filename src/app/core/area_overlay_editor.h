// The annotation editor window and its helpers.
#pragma once

#include "app/core/area_overlay_editor/annotation_item.h"
#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/canvas_geometry.h"
#include "app/core/area_overlay_editor/construction.h"
#include "app/core/area_overlay_editor/conversions.h"
#include "app/core/area_overlay_editor/editor_host.h"
#include "app/core/area_overlay_editor/inline_text_edit.h"
#include "app/core/area_overlay_editor/width_chooser.h"
#include "app/core/area_overlay_editor/window_setup.h"
