// What e-mail writes about time, each class a loop made of parts with its
// opposite beside it: the lines machines write into a message (a listing, a
// log, a link's stamp, a diff's header, a news dateline), a written date
// that ends a label, a day that opens a sentence before a named subject;
// and what mail writes that is no time (a span up to now, a number fused to
// a word, a span of a story, a maker's name). Said Wednesday 2026-12-16
// 10:00 at America/New_York.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "temporal/tests/tally.h"

namespace vantorel::temporal {
namespace {

using tests::LoopTally;

constexpr const char* kMailZone = "America/New_York";

std::string mail_line(std::string frame, const std::string& part) {
  frame.replace(frame.find("{}"), 2, part);
  return frame;
}

TEST(MailLines, ListingsLogsAndLinksAreStamps) {
  LoopTally loop("stamps in mail lines", kMailZone);
  // A listing's line: a size, then month, day and clock, the nearest such
  // day; the same date and clock said without a size is the next one.
  const std::vector<std::pair<std::string, std::string>> days = {
      {"Sep 29", "2026-09-29"}, {"Oct 4", "2026-10-04"}, {"Nov 30", "2026-11-30"}, {"Dec 2", "2026-12-02"}};
  for (const auto& [day, date] : days) {
    for (const char* size : {"4096", "1610", "508284"}) {
      for (const char* clock : {"10:07", "19:59", "00:15"}) {
        for (const char* name : {"archives", "sources.list.rpmsave", "Mail-SpamAssassin-2.40.tar.gz"}) {
          loop.expect(std::string("drwxr-xr-x 2 root root ") + size + " " + day + " " + clock + " " + name,
                      date + " " + clock);
          loop.expect(std::string("=> ") + size + " " + day + " " + clock + " " + name, date + " " + clock);
        }
      }
      // A count before a date with no clock is no listing.
      loop.expect(std::string("we shipped ") + size + " " + day, "unmatched");
    }
    loop.expect("meet " + day + " at 10:07", "2027" + date.substr(4) + " 10:07");
  }
  // A log's stamp with a fraction of a second.
  for (const auto& [day, date] : days) {
    for (const char* fraction : {".472228", ".311", ".5"}) {
      loop.expect(day + " 23:46:11" + fraction + " report[14051]: [ 8] mail 1.0, eng 4: err 230", date + " 23:46");
    }
  }
  // A link's stamp: its path's date and its anchor's clock; the path's
  // date alone is the link's, no time.
  const std::vector<std::pair<std::string, std::string>> anchors = {
      {"8:25:14AM", "08:25"}, {"12:00:00AM", "00:00"}, {"9:11:14PM", "21:11"}, {"12:30:00PM", "12:30"}};
  for (const char* path : {"2002/09/23", "2026/12/01"}) {
    std::string date = path;
    date[4] = '-';
    date[7] = '-';
    for (const auto& [anchor, clock] : anchors) {
      loop.expect(std::string("URL: http://scriptingnews.userland.com/backissues/") + path + "#When:" + anchor,
                  date + " " + clock);
    }
    loop.expect(std::string("URL: http://scriptingnews.userland.com/backissues/") + path, "unmatched");
  }
  // A date and clock written out stand whole beside their line's other
  // numbers: a version, the same moment in another zone.
  loop.expect("--- spamassassin.raw 26 Sep 2026 17:14:59 -0000 1.76 +++ spamassassin.raw 2 Oct 2026 13:20:32 -0000",
              "2026-09-26 13:14");
  loop.expect("Friday, 16 August, 2002, 11:42 GMT 12:42 UK", "2002-08-16 07:42");
  loop.expect("Wednesday, 16 December, 2026, 11:42 GMT 11:42 UK", "2026-12-16 06:42");
}

TEST(MailLines, AWrittenDateEndsALabel) {
  LoopTally loop("a written date before a label's colon", kMailZone);
  for (const char* month : {"May", "June", "August", "October"}) {
    for (const char* frame : {"{}:", "dive into mark, {}:", "Posted {}:", "On {}: the list said"}) {
      const std::string date = std::string(month) + " 2, 2002";
      const std::string want = std::string("2002-") +
                               (std::string(month) == "May"      ? "05"
                                : std::string(month) == "June"   ? "06"
                                : std::string(month) == "August" ? "08"
                                                                 : "10") +
                               "-02";
      loop.expect(mail_line(frame, date), want);
    }
  }
}

TEST(MailLines, ADayOpeningASentenceBeforeANamedSubject) {
  LoopTally loop("a day before a named subject", kMailZone);
  const std::vector<std::pair<std::string, std::string>> days = {
      {"Today", "2026-12-16"}, {"Yesterday", "2026-12-15"}, {"Tomorrow", "2026-12-17"}};
  for (const auto& [day, date] : days) {
    for (const char* name : {"Jim", "Viridiana", "Microsoft", "Alice Smith"}) {
      for (const char* verb : {"explains it.", "announced a deal.", "will call.", "came to my place."}) {
        loop.expect(day + " " + name + " " + verb, date);
      }
    }
  }
  // The opposites: a name or a title that holds the day word.
  for (const char* name : {"USA Today reported it", "Winter Wonderland is on the radio", "Winter Brewfest apologizes",
                           "the Sunday Times said so"}) {
    loop.expect(name, "unmatched");
  }
}

TEST(MailLines, WhatMailWritesThatIsNoTime) {
  LoopTally loop("what mail writes that is no time", kMailZone);
  // A span up to now.
  for (const char* span :
       {"for years now", "for a while now", "for some time now", "for 3 months now", "for weeks now"}) {
    for (const char* frame : {"I've been using it {}", "the list has been up {}"}) {
      loop.expect(mail_line(frame, span), "unmatched");
      loop.expect(mail_line(frame, span) + ", call me tomorrow at 3pm", "2026-12-17 15:00");
    }
  }
  for (const char* now : {"making up for lost time now", "call me now", "I'll fix it for you now",
                          "\"Now is the time to act!", "ok now is good", "so now is the time"}) {
    loop.expect(now, "2026-12-16 10:00");
  }
  // "now" between a thing and how it is.
  for (const char* thing : {"My copy of the tree", "The build", "The server"}) {
    for (const char* now : {" right now is ", " now is "}) {
      loop.expect(std::string(thing) + now + "full of changes", "unmatched");
    }
  }
  // A number a dash fuses to a word: a measure or a kind.
  for (const char* fused : {"20-fold", "23-bits", "64-bit", "3-way", "40-bit"}) {
    for (const char* frame : {"it grew by about {}", "a strength of around {}", "we sell a {} key"}) {
      loop.expect(mail_line(frame, fused), "unmatched");
    }
  }
  loop.expect("a 10-day trip starting tomorrow", "2026-12-17");
  loop.expect("by 5-ish", "2026-12-16 17:00");
  // How long a past act took, and a span counted from an event.
  for (const char* act : {"it was caught in 6 hours", "they fixed it in 3 days", "the bug was found in 2 weeks"}) {
    loop.expect(act, "unmatched");
  }
  loop.expect("it will be fixed in 3 days", "2026-12-19");
  for (const char* event : {"within three years after the claim accrued", "within 30 days of receipt"}) {
    loop.expect(std::string("no action shall be brought ") + event, "unmatched");
  }
  // A weekday's short form after "of" is a maker's name.
  for (const char* what : {"whole sections of Sun servers", "the price of Sun hardware", "a fan of Sun boxes"}) {
    loop.expect(what, "unmatched");
  }
  loop.expect("see you on Sun", "2026-12-20");
}

}  // namespace
}  // namespace vantorel::temporal
