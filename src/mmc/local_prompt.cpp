/*
 * Holds the fixed instruction text, which every caller receives as a reference to the same string.
 */
#include "mmc/local_prompt.hpp"

namespace tavrin::mmc {

const std::string& local_prompt() {
  // Built on the first call, with concurrent first callers waiting for it. The adjacent literals
  // join without a separator, so each piece must bring its own space or line break: without the
  // space after "picture. " the text would read "picture.Answer".
  static const std::string prompt =
      "Look at the vehicle that carries the licence plate nearest the centre of this picture. "
      "Answer with exactly one JSON object and nothing else, with these keys:\n"
      "\"make\": the manufacturer (for example \"Toyota\"),\n"
      "\"model\": the model name (for example \"Corolla\"),\n"
      "\"color\": the main body colour in one lower-case English word,\n"
      "\"type\": the body type, one of sedan, hatchback, suv, pickup, van, truck, bus, "
      "motorcycle, coupe, wagon, other,\n"
      "\"plate\": the plate text in capital letters and digits without spaces, \"\" when it "
      "cannot be read,\n"
      "\"plate_nation\": the ISO 3166-1 alpha-2 code of the country that issued the plate,\n"
      "\"vehicle_side\": front or rear, the side of the vehicle that is seen,\n"
      "and for each of these seven keys a key with \"_conf\" appended (\"make_conf\", "
      "\"model_conf\", \"color_conf\", \"type_conf\", \"plate_conf\", \"plate_nation_conf\", "
      "\"vehicle_side_conf\") holding your confidence as a number from 0 to 1.\n"
      "Write \"unknown\" for a value you cannot tell, with confidence 0.";
  return prompt;
}

}  // namespace tavrin::mmc
