// The outputs of a save besides the model file, checked with the run's other places.
#include <string>

#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

bool KELFeaToolCheckSaveOutputs(KELFeaToolPlaces& ioPlaces, const KELFeaModel& iModel,
                                const std::string& iPath, bool iInlineGeometry) {
  if (iPath.empty() || iInlineGeometry)
    return true;
  // Every file the save may write, changed meshes or not: which meshes change is known only
  // after the run, and a refusal then would come after its other outputs.
  for (const std::string& geometry : KELFeaModelGeometryOutputs(iModel, iPath)) {
    if (!ioPlaces.Write("-o", geometry))
      return false;
  }
  return true;
}
