// Messages shaped like the real-world mail that breaks naive readers, for
// the lab's tests and the whole backups: each with the texts that must come
// back from it.
#pragma once

#include <string>
#include <vector>

namespace vqtest {

struct MalformedMail {
  const char* name;
  std::string text;     // the .eml
  std::string subject;  // as the lab lists it
  const char* kept[3];  // texts found in its body or attachments
};

inline std::vector<MalformedMail> MalformedMails() {
  return {
      {"NoHeaderBlock",
       "Lunch plans for the whole team\r\nSubject line that is body text\r\n",
       "",
       {"Lunch plans for the whole team", "Subject line that is body text", nullptr}},
      {"OnlyContentType",
       "Content-Type: multipart/mixed; boundary=ABCDE\r\n\r\n--ABCDE\r\n\r\n--ABCDE\r\n--ABCDE\r\n"
       "Content-Type: text/plain\r\n\r\nOnly part with words\r\n--ABCDE\r\n\r\n--ABCDE--\r\n",
       "",
       {"Only part with words", nullptr, nullptr}},
      {"BoundaryNeverAppears",
       "Subject: Never\r\nContent-Type: multipart/mixed; boundary=NEVER\r\n\r\nText without any boundary\r\n",
       "Never",
       {"Text without any boundary", nullptr, nullptr}},
      {"BoundaryMisspelt",
       "Subject: Misspelt\r\nContent-Type: multipart/mixed; boundary=RIGHT\r\n\r\n--WRONG\r\nContent-Type: "
       "text/plain\r\n"
       "\r\nText under a misspelt boundary\r\n--WRONG--\r\n",
       "Misspelt",
       {"Text under a misspelt boundary", nullptr, nullptr}},
      {"BoundaryMissing",
       "Subject: Missing\r\nContent-Type: multipart/mixed\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
       "Text of a multipart without boundary\r\n--a--\r\n",
       "Missing",
       {"Text of a multipart without boundary", nullptr, nullptr}},
      {"BounceWithTruncatedBoundary",
       "Subject: Undeliverable\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"9B09\r\n\r\n"
       "--9B09\r\nContent-Type: text/plain\r\n\r\nThe message could not be delivered\r\n--9B09\r\n"
       "Content-Type: message/delivery-status\r\n\r\nStatus: 5.1.1\r\n--9B09--\r\n",
       "Undeliverable",
       {"The message could not be delivered", "Status: 5.1.1", nullptr}},
      {"HeaderRunsIntoBody",
       "Subject: Run in\r\nFrom: x@t.local\r\nFirst body line right below the headers\r\nSecond body line\r\n",
       "Run in",
       {"First body line right below the headers", "Second body line", nullptr}},
      {"NoDate",
       "From: x@t.local\r\nSubject: Undated\r\n\r\nUndated body text\r\n",
       "Undated",
       {"Undated body text", nullptr, nullptr}},
  };
}

}  // namespace vqtest
