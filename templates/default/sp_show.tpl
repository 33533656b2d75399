||set||title||Spelling||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Spelling</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<p role="status">Words not found in the dictionary: ||nwrong||. Choose a word to correct it.</p>
<div class="box spell-text" style="white-space: pre-wrap">||spell_list||</div>
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fwdedit" value="||fwdedit||">
<input type="hidden" name="attachment_names" value="||attachment_names||">
<input type="hidden" name="fwdedit_attachments" value="||fwdedit_attachments||">
<input type="hidden" name="iswysiwyg" value="||iswysiwyg||">
<div class="buttons">
<button type="submit" name="spell_done" value="on">Back to the message</button>
<button type="submit" class="second" name="spell_edit" value="on">Edit my word list</button>
</div>
</form>
</main>
||include||foot.inc||
