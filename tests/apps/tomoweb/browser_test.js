// The catalogue in a real browser (headless Chromium through puppeteer-core), with JavaScript
// switched off and a phone-sized window: the form filled in and sent, the result paged through,
// a record opened, the whole result downloaded as TIX and compared with tomotool's.
// Usage: node browser_test.js URL DOWNLOAD_DIR EXPECTED_TIX CHROMIUM
'use strict';
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [url, downloadDir, expectedTix, chromium] = process.argv.slice(2);
let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok    ' : 'FAILED ') + what);
  if (!ok) failures++;
}

async function texts(page, selector) {
  return page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
}

async function clickAndWait(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: 'new',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  try {
    const page = await browser.newPage();
    await page.setJavaScriptEnabled(false);
    await page.setViewport({width: 360, height: 640, isMobile: true});
    await page.goto(url, {waitUntil: 'load'});
    check((await page.$$('script')).length === 0, 'the page has no script');
    check(await page.$('label[for=q]') !== null, 'the text field has a label');

    // Search: the form filled in and sent as a reader would.
    await page.select('#kind', 'author');
    await page.type('#q', 'browser');
    await clickAndWait(page, 'button[type=submit]');
    const summary = (await texts(page, 'section p'))[0] || '';
    check(summary.startsWith('25 matches'), 'the author search finds 25: ' + summary);
    check((await page.$$('ol li')).length === 20, 'the first page lists 20');
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    check(wide <= 360, 'the page fits a phone screen (width ' + wide + ')');

    // Paging.
    await clickAndWait(page, 'a[rel=next]');
    check((await page.$$('ol li')).length === 5, 'the second page lists 5');
    check((await texts(page, 'nav.pages span'))[0] === 'Page 2 of 2', 'it says page 2 of 2');
    const first = (await texts(page, 'ol li a'))[0] || '';

    // A record.
    await clickAndWait(page, 'ol li a');
    const labels = await texts(page, 'dt');
    check(labels.includes('Author') && labels.includes('Title'), 'the record shows its fields');
    const author = (await page.$$eval('dt', (dts) => {
      const dt = dts.find((d) => d.textContent === 'Author');
      return dt ? dt.nextElementSibling.textContent : '';
    }));
    check(first.startsWith(author), 'the record is the one the list named: ' + author);

    // The whole result as TIX, saved by the browser.
    await page.goBack();
    const cdp = await page.target().createCDPSession();
    await cdp.send('Page.setDownloadBehavior', {behavior: 'allow', downloadPath: downloadDir});
    const links = await page.$$('p[aria-label="Download all matches"] a');
    let tix = null;
    for (const a of links) {
      if ((await a.evaluate((e) => e.textContent)) === 'TIX') tix = a;
    }
    check(tix !== null, 'the result offers a TIX download');
    if (tix) {
      await tix.click();
      const saved = path.join(downloadDir, 'matches.tix');
      for (let i = 0; i < 200 && !fs.existsSync(saved); i++) {
        await new Promise((r) => setTimeout(r, 50));
      }
      const got = fs.existsSync(saved) ? fs.readFileSync(saved) : Buffer.alloc(0);
      check(got.equals(fs.readFileSync(expectedTix)), 'the download is tomotool search --tix');
    }

    // A boolean search from the same form.
    await page.goto(url, {waitUntil: 'load'});
    await page.select('#kind', 'and');
    await page.type('#t1', 'browser');
    await page.type('#t2', 'seven');
    await clickAndWait(page, 'button[type=submit]');
    check(((await texts(page, 'section p'))[0] || '').startsWith('1 match'),
          'the and-search finds the one record holding both');
  } finally {
    await browser.close();
  }
  process.exit(failures === 0 ? 0 : 1);
})().catch((e) => {
  console.log('FAILED ' + e);
  process.exit(1);
});
