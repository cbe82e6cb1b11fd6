#include "KELFeaModelSearch.h"

const IID IID_KELIFeaSurfaceMesh{"KELIFeaSurfaceMesh"};
const IID IID_KELIFeaCandidateScript{"KELIFeaCandidateScript"};
