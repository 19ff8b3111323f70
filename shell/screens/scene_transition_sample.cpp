/*
 * Requests one fixed scene change from a borrowed fade helper, which must outlive the component.
 */
#include "shell/screens/scene_transition_sample.h"

namespace mirlo {

void SceneTransitionSample::GoToScene1() { fade_->LoadScene("Scene1", 2.0); }

}  // namespace mirlo
