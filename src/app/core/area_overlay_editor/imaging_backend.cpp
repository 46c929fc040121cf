#include "app/core/area_overlay_editor/imaging_backend.h"

#include <stdexcept>

#include "app/core/loadable_module.h"

namespace editor_imaging {
namespace {

LoadableModule& imaging_module() {
  static LoadableModule module(QStringLiteral("tavol_imaging"), kImagingBackendVersion);
  return module;
}

}  // namespace

ImagingBackend& imaging_backend() {
  QString error;
  auto* backend = static_cast<ImagingBackend*>(imaging_module().object(&error));
  if (!backend) throw std::runtime_error(error.toStdString());
  return *backend;
}

void preload_imaging_backend() { imaging_module().preload(); }

}  // namespace editor_imaging
