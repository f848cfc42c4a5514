#!/usr/bin/env python3
"""The demo's page of conversations in a real browser: a short chat replayed
through the real tarnidx.dll (under Wine, into the stand-in desktop search),
the page written from the stand-in's log, opened from its file:// URL in
headless Chromium through chromedriver, and searched by typing into its box.

usage: search_page_test.py --bin BUILD/bin [unittest options]
"""

import argparse
import os
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from browser_support import ROOT, chromium, chromium_arguments, find_program, replay_into_standin

sys.path.insert(0, os.path.join(ROOT, "tools", "demo"))
from search_page import write_page  # noqa: E402
from standin_log import read_records  # noqa: E402

BIN = None

# Conversation keys of this test's own, so that no conversation another test
# left in the store within the last ten minutes runs into these. The pauses
# give each conversation an id of its own.
TRANSCRIPT = r"""
channel-from	alice	#search-page	\x02bold\x02er news: the build is \x0304red\x03 again
channel-to	me	#search-page	hi <bold>all<bold>
pause	1100
private-to	me	bob-search	hey, release today?
private-from	bob-search	me	\x02sure\x02, after lunch
pause	1100
channel-from	Q&A<bot>	#r&d<search>	welcome to \x02R&D\x02
"""
TITLES = ["#search-page", "bob-search", "#r&d<search>"]

# What the page's script reads back about the marks in one conversation.
MARKS_SCRIPT = """
return [...arguments[0].querySelectorAll('mark')].map(m => ({
  text: m.textContent, parent: m.parentElement.tagName.toLowerCase(),
  weight: Number(getComputedStyle(m).fontWeight), colour: getComputedStyle(m).color}));
"""


class SearchPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tarnidx-search-page-")
        transcript = os.path.join(cls.work.name, "chat.transcript")
        with open(transcript, "w", encoding="latin-1") as f:
            f.write(TRANSCRIPT.lstrip("\n"))
        log = replay_into_standin(BIN, [(transcript, True)], cls.work.name, "SearchPage")
        cls.page = os.path.join(cls.work.name, "conversations.html")
        write_page(read_records(log), cls.page)

        options = webdriver.ChromeOptions()
        options.binary_location = chromium()
        for argument in chromium_arguments(cls.work.name):
            options.add_argument(argument)
        driver = find_program("TARNIDX_CHROMEDRIVER", "chromedriver")
        cls.browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
        cls.browser.get("file://" + cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.work.cleanup()

    def setUp(self):
        self.type("")

    def type(self, text):
        """Empties the box and types TEXT into it, key by key."""
        box = self.browser.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        if text:
            box.send_keys(text)

    def blocks(self):
        return self.browser.find_elements(By.CSS_SELECTOR, "section.conversation")

    def shown_titles(self):
        return [b.find_element(By.CLASS_NAME, "title").text for b in self.blocks()
                if b.is_displayed()]

    def block(self, title):
        return next(b for b in self.blocks() if b.get_attribute("data-title") == title)

    def marks(self, title):
        return self.browser.execute_script(MARKS_SCRIPT, self.block(title))

    def test_each_conversation_is_one_block_with_its_channel_or_peer_and_its_messages(self):
        self.assertEqual(self.shown_titles(), TITLES)
        kinds = [b.find_element(By.CLASS_NAME, "kind").text for b in self.blocks()]
        self.assertEqual(kinds, ["channel", "private talk (you: me)", "channel"])
        counts = [len(b.find_elements(By.CSS_SELECTOR, ".content")) for b in self.blocks()]
        self.assertEqual(counts, [2, 2, 1])
        about = self.block("bob-search").find_element(By.CLASS_NAME, "about").text
        self.assertRegex(about, r"^\d{4}-\d\d-\d\d, \d\d:\d\d:\d\d( – \d\d:\d\d:\d\d)? UTC · "
                                r"2 messages · conversation 0x[0-9A-F]{8}$")
        self.assertEqual(self.browser.find_elements(By.TAG_NAME, "mark"), [])

    def test_typing_keeps_the_conversations_that_hold_every_word(self):
        for typed, titles, status in [
            ("NEWS", ["#search-page"], "1 of 3 conversations hold “NEWS”"),
            ("sure", ["bob-search"], "1 of 3 conversations hold “sure”"),
            ("release sure", ["bob-search"], None),  # the words in two messages
            ("e", TITLES, "3 of 3 conversations hold “e”"),
            ("release news", [], "No conversation holds “release news”"),
            ("&", ["#r&d<search>"], None),  # the text as shown, not its markup
            ("", TITLES, ""),
        ]:
            with self.subTest(typed=typed):
                self.type(typed)
                self.assertEqual(self.shown_titles(), titles)
                if status is not None:
                    self.assertEqual(self.browser.find_element(By.ID, "status").text, status)

    def test_a_hit_keeps_the_formatting_of_the_text_it_is_in(self):
        self.type("lder")  # from the bold "bold" into the plain "er"
        self.assertEqual(self.marks("#search-page"), [
            {"text": "ld", "parent": "b", "weight": 700, "colour": "rgb(0, 0, 0)"},
            {"text": "er", "parent": "span", "weight": 400, "colour": "rgb(0, 0, 0)"}])
        bold = self.block("#search-page").find_element(By.TAG_NAME, "b")
        self.assertEqual(bold.text, "bold")
        self.type("red")
        self.assertEqual(self.marks("#search-page"), [
            {"text": "red", "parent": "font", "weight": 400, "colour": "rgb(255, 0, 0)"}])

    def test_clearing_the_box_gives_back_the_fragments_as_they_were(self):
        contents = self.block("#search-page").find_elements(By.CLASS_NAME, "content")
        before = [c.get_attribute("innerHTML") for c in contents]
        self.type("bold news al")
        self.assertGreater(len(self.marks("#search-page")), 2)
        self.type("")
        self.assertEqual([c.get_attribute("innerHTML") for c in contents], before)

    def test_a_nick_with_markup_characters_is_shown_and_found_as_text(self):
        content = self.block("#r&d<search>").find_element(By.CLASS_NAME, "content")
        self.assertEqual(content.text, "#r&d<search>: Q&A<bot>: welcome to R&D")
        self.type("<bot>")
        self.assertEqual(self.shown_titles(), ["#r&d<search>"])
        self.assertEqual([m["text"] for m in self.marks("#r&d<search>")], ["<bot>"])
        self.assertEqual(self.browser.find_elements(By.TAG_NAME, "bot"), [])
        self.assertEqual(self.browser.find_elements(By.TAG_NAME, "search"), [])


def main():
    global BIN
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    options, rest = parser.parse_known_args()
    BIN = options.bin
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
