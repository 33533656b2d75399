||set||title||Message||
||include||head.inc||
<body>
||include||nav.inc||
<main class="item">
<h1>||h_subject_raw||</h1>
||ifdef||msg||
<p class="info" role="status">||msg||</p>
||endif||
||ifdef||info_msg||
<p class="info" role="status">||info_msg||</p>
||endif||
||ifdef||error||
<p class="error">||error||</p>
||endif||
<nav aria-label="Messages">
<a href="||action||?cmd=list&amp;utoken=||utoken||">Back to the list</a>
||ifdef||b_next||
<a href="||b_next||" rel="prev">Newer</a>
||endif||
||ifdef||b_prev||
<a href="||b_prev||" rel="next">Older</a>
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
||ifdef||attachment_list||
<dt>Attachments</dt><dd><ul class="files">
||attachment_list||
</ul></dd>
||endif||
</dl>
<div class="buttons">
<a href="||b_reply||">Reply</a>
<a href="||b_replyall||">Reply to all</a>
<a href="||b_forward_edit||">Forward</a>
<a href="||b_forward||" title="Sends the message on unchanged, from its original sender">Redirect</a>
<a href="||action||?cmd=raw&amp;item=||item||&amp;fld=||fld||&amp;utoken=||utoken||">Show the raw message</a>
||ifdef||b_child_accept||
<a href="||b_child_accept||&amp;ctok=||ctoken||">Accept for the child</a>
<a href="||b_child_reject||&amp;ctok=||ctoken||">Reject for the child</a>
||endif||
<form method="post" style="display: inline" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fld" value="||fld||">
<button type="submit" name="delitemn" value="1" class="second">Delete</button>
</form>
||ifdef||a_reject||
<a href="||action||?cmd=item&amp;item=||item||&amp;fld=||fld||&amp;page=reject&amp;utoken=||utoken||" class="second">Reject sender</a>
||endif||
</div>
<div class="buttons">
<form method="post" style="display: inline" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fld" value="||fld||">
<label for="dstfld">Folder</label>
<select id="dstfld" name="dstfld"><option value="0">||fldlist||</option></select>
<button type="submit" name="moveton" value="1">Move</button>
</form>
||ifdef||a_from||
<form method="post" style="display: inline" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="h_from" value="||h_from||">
<button type="submit" name="addfroma" value="1" class="second">Add the sender to my address book</button>
</form>
||endif||
</div>
<div class="message">
<div class="body mail">
||show_item||
</div>
||ifdef||program_note||
<p class="note">Left out of this message by the program: ||program_note||</p>
||endif||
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
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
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
