// CodeGrade's points line: a custom test that prints it is given that share
// of its points.
#include "modes/check/grading.h"

#include "render/json.h"

namespace check {

std::string
codegrade(const Checked &c)
{
	render::json::value line;
	line["tag"] = "points";
	line["points"] = score_text(c.score) + "/" + score_text(c.max_score);
	return render::json::dump(line);
}

} // namespace check
