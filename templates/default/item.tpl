||set||title||Message||
||include||head.inc||
<body>
||include||nav.inc||
<main class="item">
<h1>||h_subject_raw||</h1>
||ifdef||msg||
<p class="info">||msg||</p>
||endif||
||ifdef||error||
<p class="error">||error||</p>
||endif||
<nav aria-label="Messages">
<a href="||action||?cmd=list&amp;utoken=||utoken||">Back to the list</a>
||ifdef||b_prev||
<a href="||b_prev||" rel="prev">Newer</a>
||endif||
||ifdef||b_next||
<a href="||b_next||" rel="next">Older</a>
||endif||
</nav>
<dl>
<dt>From</dt><dd>||h_from||</dd>
<dt>To</dt><dd>||h_to||</dd>
||ifdef||h_cc||
<dt>Cc</dt><dd>||h_cc||</dd>
||endif||
<dt>Date</dt><dd>||h_date||</dd>
<dt>Subject</dt><dd>||h_subject_raw||</dd>
||ifdef||attachments||
<dt>Attachments</dt><dd>||attachments||</dd>
||endif||
</dl>
<div class="buttons">
<a href="||b_reply||">Reply</a>
<a href="||b_replyall||">Reply to all</a>
<a href="||b_forward||">Forward</a>
<a href="||b_forward_edit||">Edit and forward</a>
<a href="||action||?cmd=raw&amp;item=||item||&amp;fld=||fld||&amp;utoken=||utoken||">Show the raw message</a>
<form method="post" style="display: inline" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fld" value="||fld||">
<button type="submit" name="delitemn" value="1" class="second">Delete</button>
</form>
</div>
<div class="message">
<div class="body" style="border-top: 1px solid var(--line); overflow-wrap: anywhere">
||show_item||
</div>
||ifdef||remote_held||
<p class="info remote">Pictures and backgrounds from other sites were not loaded, so the sender cannot see when you read this message. <a href="||b_remote||">Show remote pictures</a></p>
||endif||
</div>
||ifdef||roffset||
<p><a href="||action||?cmd=item&amp;item=||item||&amp;fld=||fld||&amp;utoken=||utoken||&amp;roffset=||roffset||||view_remote||">More of this message</a></p>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<fieldset>
<legend>View</legend>
<input type="hidden" name="utoken" value="||utoken||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fld" value="||fld||">
<label class="check"><input type="checkbox" name="v_headers" ||v_headers||> All header lines</label>
<label class="check"><input type="checkbox" name="v_inline" ||v_inline||> Images and attachments in the page</label>
<label class="check"><input type="checkbox" name="v_font" ||v_font||> Fixed-width font</label>
<label class="check"><input type="checkbox" name="v_asis" ||v_asis||> Treat the text as HTML</label>
<div class="buttons"><button type="submit" name="setview" value="1">Apply</button></div>
</fieldset>
</form>
</main>
||include||foot.inc||
